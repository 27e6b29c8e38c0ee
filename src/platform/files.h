#pragma once
// File services the product logic uses. Errors are the system's error text,
// as `system_error_text` renders it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace ombrel::platform {

// "<strerror text> (os error N)", the form every system error text takes.
std::string system_error_text(int error_number);

// The metadata query (following links) succeeds.
bool exists(const std::filesystem::path& path);

// Whole-file copy: creates `to` (mode 0644 before the umask, whatever the
// source's mode) or replaces its content, returns the bytes copied.
std::expected<std::uint64_t, std::string> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole file, as bytes.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// The whole file, which must be UTF-8 text.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// A small file whose owner is not trusted to keep it small: more than
// `max_size` bytes is an error (read no further), and a FIFO or device in its
// place cannot hold the caller up or fill its memory.
std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t max_size);

// Creates or truncates `path` and writes `bytes` into it.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the directory and its missing ancestors.
std::expected<void, std::string> create_directories(const std::filesystem::path& path);

// Opens for appending, creating the file when missing (mode 0644). Every write
// through the descriptor lands at the current end of the file.
std::expected<UniqueFd, std::string> open_append(const std::filesystem::path& path);

// Writes all of `bytes`, repeating partial writes.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Duplicates a descriptor; the copy is close-on-exec.
std::expected<UniqueFd, std::string> duplicate(int fd);

}  // namespace ombrel::platform
