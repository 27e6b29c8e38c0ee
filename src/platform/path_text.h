#pragma once
// Paths as text for log lines, error texts and the error page: UTF-8, with each
// invalid byte sequence of the native path replaced by U+FFFD, no quotes.

#include <filesystem>
#include <string>
#include <string_view>

namespace ombrel::platform {

// Replaces every maximal invalid UTF-8 subsequence of `bytes` with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

std::string path_text(const std::filesystem::path& path);

}  // namespace ombrel::platform
