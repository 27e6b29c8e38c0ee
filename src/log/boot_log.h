#pragma once
// The host's one log file: append-only, opened and closed per line, no lock.
// The boot thread, the update-request thread and the server child all append.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace ombrel::log {

// The log at one path. A value: each thread keeps its own copy, and no
// descriptor stays open between two lines.
class BootLog {
 public:
  explicit BootLog(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // Creates the parent directories, then opens the file for appending. The
  // server child's output goes to such a descriptor.
  std::expected<platform::UniqueFd, std::string> open_boot_log() const;

  // Appends `text` and LF. Any failure is ignored: the line is lost.
  void log_line(std::string_view text) const;

  // Appends `text` as it stands (the launch banner brings its own line ends).
  void append(std::string_view text) const;

 private:
  std::filesystem::path path_;
};

// The log of an application-data folder: app_data_dir/logs/server.log.
std::filesystem::path log_path_for(const std::filesystem::path& app_data_dir);

// The launch banner for `now`: LF, "=== Ombrel launch at unix ts N ===", LF.
std::string launch_banner(std::chrono::system_clock::time_point now);

}  // namespace ombrel::log
