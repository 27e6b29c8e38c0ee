#pragma once
// Paths as text for log lines, error texts and the error page: UTF-8, with each
// invalid byte sequence (POSIX) or unpaired surrogate (Windows, where paths are
// UTF-16) of the native path replaced by U+FFFD, no quotes.

#include <filesystem>
#include <string>
#include <string_view>

namespace ombrel::platform {

// Replaces every maximal invalid UTF-8 subsequence of `bytes` with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// UTF-16 code units (wider units are taken as code points) as UTF-8, with every
// unpaired surrogate, and every value that is no code point, replaced by U+FFFD.
std::string lossy_utf8(std::wstring_view units);

// True when `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

std::string path_text(const std::filesystem::path& path);

// The path as the narrow text that this OS's libraries and child processes take
// for a file name: the native bytes on POSIX, UTF-8 on Windows (an unpaired
// surrogate cannot be carried there and becomes U+FFFD).
std::string native_text(const std::filesystem::path& path);

// The path that `native_text` gave `text` for.
std::filesystem::path path_from_native_text(std::string_view text);

}  // namespace ombrel::platform
