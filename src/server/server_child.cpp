#include "server/server_child.h"

namespace ombrel::server {

void ServerChild::terminate() { process_.terminate(kTerminateWait); }

}  // namespace ombrel::server
