#pragma once
// The host's one log file: append-only, opened and closed per line, no lock.
// The boot thread, the update-request thread and the server child all append.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace ombrel::app {

// Creates the parent directories, then opens `path` for appending.
std::expected<platform::UniqueFd, std::string> open_boot_log(const std::filesystem::path& path);

// Appends `text` and LF. Any failure is ignored: the line is lost.
void log_line(const std::filesystem::path& path, std::string_view text);

// The launch banner for `now`: LF, "=== Ombrel launch at unix ts N ===", LF.
std::string launch_banner(std::chrono::system_clock::time_point now);

}  // namespace ombrel::app
