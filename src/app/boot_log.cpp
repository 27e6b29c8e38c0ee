/*
 * Appends single lines to a log file, creating its folder first and opening the file anew for each
 * line, and formats the launch banner.
 */
#include "app/boot_log.h"

#include "platform/files.h"

namespace ombrel::app {

std::expected<platform::UniqueFd, std::string> open_boot_log(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto made = platform::create_directories(path.parent_path()); !made) {
      return std::unexpected(made.error());
    }
  }
  return platform::open_append(path);
}

void log_line(const std::filesystem::path& path, std::string_view text) {
  auto fd = open_boot_log(path);
  if (!fd) return;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  (void)platform::write_all(fd->get(), line);
}

// Times before the epoch clamp to 0; a time 90 seconds after the epoch gives the banner with "unix
// ts 90".
std::string launch_banner(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const long long ts = seconds < 0 ? 0 : static_cast<long long>(seconds);
  return "\n=== Ombrel launch at unix ts " + std::to_string(ts) + " ===\n";
}

}  // namespace ombrel::app
