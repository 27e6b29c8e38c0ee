#pragma once
// Where the server's runtime, script and database are, derived from the
// application's folders.

#include <expected>
#include <filesystem>
#include <string>

#include "log/boot_log.h"

namespace ombrel::server {

struct ServerPaths {
  std::filesystem::path node_bin;    // the bundled runtime, or the bare name "node"
  std::filesystem::path server_dir;  // the child's working directory
  std::filesystem::path server_js;   // the child's only argument
  std::filesystem::path db_path;
  std::filesystem::path lib_dir;
};

// Derives the paths, writes them to the boot log and checks that the runtime
// and the script are there.
std::expected<ServerPaths, std::string> resolve_server_paths(const std::filesystem::path& resource_dir,
                                                             const std::filesystem::path& app_data_dir,
                                                             const log::BootLog& log);

}  // namespace ombrel::server
