#pragma once
// What kind of installer a downloaded file is, told from its first bytes.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::update {

enum class InstallerKind {
  Zip,   // an archive that holds the installer
  Nsis,  // a Windows program
  Msi,   // a Windows installer package (compound file)
};

// The kind from the file's leading bytes; "invalid updater binary format" for
// anything else (a file shorter than 2 bytes is never recognised).
std::expected<InstallerKind, std::string> detect_installer_kind(std::string_view bytes);

// The kind of a file found inside an archive, by its extension ("exe" or
// "msi", exactly, case-sensitive); nullopt for any other name.
std::optional<InstallerKind> installer_kind_from_extension(const std::filesystem::path& file_name);

}  // namespace ombrel::update
