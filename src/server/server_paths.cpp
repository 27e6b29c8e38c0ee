/*
 * Builds the server's paths under the resource and data folders, logs each one, and fails when the
 * bundled runtime or the script is missing; the library folder is set and logged only after both
 * checks pass.
 */
#include "server/server_paths.h"

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/paths.h"

namespace ombrel::server {

std::expected<ServerPaths, std::string> resolve_server_paths(const std::filesystem::path& resource_dir,
                                                             const std::filesystem::path& app_data_dir,
                                                             const log::BootLog& log) {
  using platform::path_text;
  ServerPaths paths;
  const auto sidecar = resource_dir / "resources" / "bin" / platform::executable_file_name("node");
  // Without a bundled runtime the bare name is looked up through PATH when the child starts.
  paths.node_bin = platform::exists(sidecar) ? sidecar : std::filesystem::path("node");
  paths.server_dir = resource_dir / "resources" / "server";
  paths.server_js = paths.server_dir / "server.js";
  // The database file is not checked; it may not exist yet.
  paths.db_path = app_data_dir / "portfolio.db";

  log.log_line("BOOT: node_bin = " + path_text(paths.node_bin));
  log.log_line("BOOT: server_dir = " + path_text(paths.server_dir));
  log.log_line("BOOT: server_js = " + path_text(paths.server_js));
  log.log_line("BOOT: db_path = " + path_text(paths.db_path));

  // Only a bundled path is checked: the bare name "node" is left to the PATH lookup at spawn, so a
  // missing system runtime fails there, not here.
  if (paths.node_bin != std::filesystem::path("node") && !platform::exists(paths.node_bin)) {
    return std::unexpected("Node sidecar not found at " + path_text(paths.node_bin));
  }
  if (!platform::exists(paths.server_js)) {
    return std::unexpected("server.js not found at " + path_text(paths.server_js));
  }

  paths.lib_dir = resource_dir / "resources" / "lib";
  log.log_line("BOOT: lib_dir = " + path_text(paths.lib_dir));
  return paths;
}

}  // namespace ombrel::server
