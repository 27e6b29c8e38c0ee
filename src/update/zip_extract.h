#pragma once
// Unpacking a downloaded ZIP installer archive and finding the installer in it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "update/installer_kind.h"

namespace ombrel::update {

// Bounds on what one archive may put on the disk. An installer archive holds
// one program and a few files; a ZIP bomb holds far more.
struct ArchiveLimits {
  std::uint64_t max_total_bytes = std::uint64_t{4} << 30;  // 4 x the download limit
  std::size_t max_entries = 10000;
  std::size_t max_depth = 32;  // path components
};

// Unpacks the whole archive held in `bytes` into the existing directory
// `dest`. Security-critical: only folders, regular files (mode 0755 when the
// owner may execute the entry, else 0644; folders 0755; `dest` keeps its own
// mode) and symbolic links whose target stays inside `dest` (judged as text
// first, then resolved on the file system once every entry stands) are
// made. An entry whose name is absolute or climbs out with "..", one written
// through a link, a hard link, a device or FIFO, and anything past the limits
// end the unpacking with "unsafe archive entry `<name>`: <reason>". On any failure
// the entries already made are removed again (`dest` itself stays). Nothing is
// written outside `dest` and the working directory never changes. A damaged
// archive gives the archive reader's message.
std::expected<void, std::string> extract_zip(std::string_view bytes, const std::filesystem::path& dest,
                                             const ArchiveLimits& limits = {});

// The first entry directly in `dir`, in the order the file system lists them,
// whose extension is exactly "exe" or "msi"; nullopt when there is none.
std::expected<std::optional<std::pair<std::filesystem::path, InstallerKind>>, std::string> find_installer_in(
    const std::filesystem::path& dir);

}  // namespace ombrel::update
