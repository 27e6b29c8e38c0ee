#pragma once
// Unpacking a downloaded ZIP installer archive and finding the installer in it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "update/installer_kind.h"

namespace ombrel::update {

// Unpacks the whole archive held in `bytes` into the existing directory `dest`,
// keeping the entries' permission bits. Security-critical: an entry whose
// name is absolute or climbs out with "..", a link whose target lies outside
// `dest`, and an entry written through a link already on disk are refused, and
// the unpacking stops there. A damaged archive gives the archive reader's
// message.
std::expected<void, std::string> extract_zip(std::string_view bytes, const std::filesystem::path& dest);

// The first entry directly in `dir`, in the order the file system lists them,
// whose extension is exactly "exe" or "msi"; nullopt when there is none.
std::expected<std::optional<std::pair<std::filesystem::path, InstallerKind>>, std::string> find_installer_in(
    const std::filesystem::path& dir);

}  // namespace ombrel::update
