#include "server/launch_server.h"

#include "config/identity.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace ombrel::server {

std::expected<ServerChild, std::string> launch_server(const ServerPaths& paths, const log::BootLog& log,
                                                      ServerProcess& owner) {
  auto out = log.open_boot_log();
  if (!out) return std::unexpected("open log: " + out.error());
  auto err = platform::duplicate(out->get());
  if (!err) return std::unexpected("clone log handle: " + err.error());

  log.log_line("SPAWN: starting Next.js server");

  platform::SpawnRequest request;
  request.program = paths.node_bin;
  request.arguments = {platform::native_text(paths.server_js)};
  request.working_directory = paths.server_dir;
  request.environment = {
      {"PORT", std::to_string(config::kServerPort)},
      {"HOSTNAME", std::string(config::kServerBindHost)},
      {"NODE_ENV", "production"},
      // The path's own bytes: no percent-encoding, no slashes added, and no
      // lossy conversion that would name another file.
      {"DATABASE_URL", "file:" + platform::native_text(paths.db_path)},
  };
  request.stdout_fd = out->get();
  request.stderr_fd = err->get();
  request.own_process_group = true;
  request.die_with_host = true;
  // What the server starts ends with it, with the host, and on every stop.
  request.contain_tree = true;

  auto child = platform::spawn(request);
  if (!child) return std::unexpected("spawn node: " + child.error());
  // The host's copies of the log descriptors close here; the child holds its own.
  return owner.adopt(std::move(*child));
}

}  // namespace ombrel::server
