#pragma once
// Waits until the started server answers HTTP on its loopback port.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "config/identity.h"
#include "log/boot_log.h"

#include "server/server_child.h"

namespace ombrel::server {

struct ProbeSettings {
  std::string address = config::probe_address();
  std::chrono::milliseconds connect_timeout{500};
  std::chrono::milliseconds receive_timeout{3000};
  std::chrono::milliseconds pause{200};
  // Tests shorten it; the time-out text names it in whole seconds.
  std::chrono::milliseconds limit{60000};
};

// One attempt: connect, send the request, receive once. True when the answer
// begins like an HTTP status line.
bool probe_once(const ProbeSettings& settings);

// Probes until an answer arrives, the child exits or the limit passes. Returns
// the child on success; on failure the child has been terminated.
std::expected<ServerChild, std::string> wait_for_server(ServerChild child, const log::BootLog& log,
                                                        const ProbeSettings& settings = {});

}  // namespace ombrel::server
