/*
 * Ends the child through terminate, waiting kTerminateWait or not at all.
 */
#include "server/server_child.h"

namespace ombrel::server {

void ServerChild::terminate() { process_.terminate(kTerminateWait); }

void ServerChild::kill() { process_.terminate(std::chrono::milliseconds(0)); }

}  // namespace ombrel::server
