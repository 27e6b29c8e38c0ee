/*
 * Tells an installer's kind from its leading bytes, or from a file name's extension for a file
 * taken out of an archive.
 */
#include "update/installer_kind.h"

namespace ombrel::update {

namespace {

// substr clamps to the input's length, so input shorter than the prefix compares unequal.
bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

using namespace std::string_view_literals;

bool is_zip(std::string_view b) {
  return starts_with(b, "PK\x03\x04"sv) || starts_with(b, "PK\x05\x06"sv) || starts_with(b, "PK\x07\x08"sv) ||
         starts_with(b, "PK00PK\x03\x04"sv);
}

}  // namespace

std::expected<InstallerKind, std::string> detect_installer_kind(std::string_view bytes) {
  // The archive forms are tested first. Input matching none of the prefixes, an empty one
  // included, gets the error text.
  if (is_zip(bytes)) return InstallerKind::Zip;
  if (starts_with(bytes, "MZ"sv)) return InstallerKind::Nsis;
  if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return InstallerKind::Msi;
  return std::unexpected(std::string("invalid updater binary format"));
}

std::optional<InstallerKind> installer_kind_from_extension(const std::filesystem::path& file_name) {
  const auto ext = file_name.extension();
  if (ext == ".exe") return InstallerKind::Nsis;
  if (ext == ".msi") return InstallerKind::Msi;
  return std::nullopt;
}

}  // namespace ombrel::update
