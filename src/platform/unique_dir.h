#pragma once
// Fresh directories with an unpredictable name, private to the user.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrel::platform {

// Creates `parent` / (`prefix` + `random_chars` random letters and digits) with
// mode 0700, drawing a new name while the name is taken. Only a directory this
// call created is returned. The error is the system error text.
std::expected<std::filesystem::path, std::string> create_unique_directory(const std::filesystem::path& parent,
                                                                          std::string_view prefix,
                                                                          std::size_t random_chars);

}  // namespace ombrel::platform
