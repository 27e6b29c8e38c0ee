#include "server/launch_server.h"

#include "app/boot_log.h"
#include "platform/files.h"
#include "platform/process.h"

namespace ombrel::server {

std::expected<ServerChild, std::string> launch_server(const std::filesystem::path& node_bin,
                                                      const std::filesystem::path& server_js,
                                                      const std::filesystem::path& server_dir,
                                                      const std::filesystem::path& db_path,
                                                      const std::filesystem::path& log_path) {
  auto out = app::open_boot_log(log_path);
  if (!out) return std::unexpected("open log: " + out.error());
  auto err = platform::duplicate(out->get());
  if (!err) return std::unexpected("clone log handle: " + err.error());

  app::log_line(log_path, "SPAWN: starting Next.js server");

  platform::SpawnRequest request;
  request.program = node_bin;
  request.arguments = {server_js.native()};
  request.working_directory = server_dir;
  request.environment = {
      {"PORT", std::to_string(kServerPort)},
      {"HOSTNAME", "127.0.0.1"},
      {"NODE_ENV", "production"},
      // The path's own bytes: no percent-encoding, no slashes added, and no
      // lossy conversion that would name another file.
      {"DATABASE_URL", "file:" + db_path.native()},
  };
  request.stdout_fd = out->get();
  request.stderr_fd = err->get();
  request.own_process_group = true;
  request.die_with_host = true;

  auto child = platform::spawn(request);
  if (!child) return std::unexpected("spawn node: " + child.error());
  // The host's copies of the log descriptors close here; the child holds its own.
  return ServerChild(std::move(*child));
}

}  // namespace ombrel::server
