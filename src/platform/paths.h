#pragma once
// Well-known folders of this OS.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::platform {

// The per-user roaming data folder: $XDG_DATA_HOME, else ~/.local/share.
std::expected<std::filesystem::path, std::string> user_data_dir();

// The folder that holds the running executable.
std::expected<std::filesystem::path, std::string> executable_dir();

// Path of the running executable.
std::expected<std::filesystem::path, std::string> executable_path();

// The system temporary folder ($TMPDIR, else /tmp), made absolute.
std::filesystem::path temp_dir();

// The file name of the program `stem` on this OS: the name itself, or with ".exe" on Windows.
std::string executable_file_name(std::string_view stem);

// The arguments the process was started with, without the program path.
std::vector<std::string> process_arguments();

// Value of an environment variable; nullopt when unset.
std::optional<std::string> env(const char* name);

}  // namespace ombrel::platform
