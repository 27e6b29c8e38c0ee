#pragma once
// Starts the server: the runtime running the server script in the server's
// folder, with the port, host, mode and database in its environment and its
// output appended to the boot log. The started child is registered with
// `owner` from its first moment.

#include <expected>
#include <string>

#include "log/boot_log.h"
#include "server/server_child.h"
#include "server/server_paths.h"
#include "server/server_process.h"

namespace ombrel::server {

std::expected<ServerChild, std::string> launch_server(const ServerPaths& paths, const log::BootLog& log,
                                                      ServerProcess& owner);

}  // namespace ombrel::server
