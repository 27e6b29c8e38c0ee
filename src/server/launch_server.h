#pragma once
// Starts the server: the runtime running the server script in the server's
// folder, with the port, host, mode and database in its environment and its
// output appended to the boot log.

#include <expected>
#include <filesystem>
#include <string>

#include "server/server_child.h"

namespace ombrel::server {

inline constexpr int kServerPort = 3737;

std::expected<ServerChild, std::string> launch_server(const std::filesystem::path& node_bin,
                                                      const std::filesystem::path& server_js,
                                                      const std::filesystem::path& server_dir,
                                                      const std::filesystem::path& db_path,
                                                      const std::filesystem::path& log_path);

}  // namespace ombrel::server
