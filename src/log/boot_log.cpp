/*
 * Appends text to one log file by opening it afresh for each write. log_line adds an LF and hands
 * the text to append, which gets a descriptor from open_boot_log and writes through it. Any
 * failure drops the text. The free functions build the log's path and the launch banner.
 */
#include "log/boot_log.h"

#include "platform/files.h"

namespace ombrel::log {

std::expected<platform::UniqueFd, std::string> BootLog::open_boot_log() const {
  if (path_.has_parent_path()) {
    if (auto made = platform::create_directories(path_.parent_path()); !made) {
      return std::unexpected(made.error());
    }
  }
  return platform::open_append(path_);
}

void BootLog::log_line(std::string_view text) const {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  append(line);
}

void BootLog::append(std::string_view text) const {
  auto fd = open_boot_log();
  // Without a descriptor the text is lost silently; the descriptor closes when fd leaves scope.
  if (!fd) return;
  (void)platform::write_all(fd->get(), text);
}

std::filesystem::path log_path_for(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "logs" / "server.log";
}

std::string launch_banner(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which is shown as 0.
  const long long ts = seconds < 0 ? 0 : static_cast<long long>(seconds);
  return "\n=== Ombrel launch at unix ts " + std::to_string(ts) + " ===\n";
}

}  // namespace ombrel::log
