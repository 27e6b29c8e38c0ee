#pragma once
// The fresh folder an installer is written to before it starts.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrel::update {

// Creates product + "-" + version + "-updater-" + six random characters in
// the system temporary folder, private to the user. The error is the system
// error text.
std::expected<std::filesystem::path, std::string> create_updater_temp_dir(std::string_view product_name,
                                                                          std::string_view version);

// The installer's file name for an installer written as it was downloaded:
// product + "-" + version + "-installer" + extension (".exe" or ".msi").
std::string installer_file_name(std::string_view product_name, std::string_view version, std::string_view extension);

}  // namespace ombrel::update
