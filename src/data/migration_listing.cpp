/*
 * Gathers the folder entries of the migrations directory into a list sorted by name.
 * migration_dirs turns a platform DirectoryListing into the NextEntry callback that
 * collect_migration_dirs drains.
 */
#include "data/migration_listing.h"

#include <algorithm>
#include <system_error>

#include "platform/directory_listing.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace ombrel::data {

std::vector<MigrationDir> collect_migration_dirs(const NextEntry& next) {
  std::vector<MigrationDir> dirs;
  // This counter is reset by every readable entry. Sixty-three failures followed by one success
  // start the count again, while 64 failures in a row end the listing with the folders collected
  // so far.
  int unreadable_in_a_row = 0;
  for (;;) {
    auto entry = next();
    if (!entry) {
      if (++unreadable_in_a_row >= kMaxUnreadableInARow) break;
      continue;
    }
    unreadable_in_a_row = 0;
    // An empty optional marks the end of the listing.
    if (!*entry) break;
    const std::filesystem::path& path = **entry;
    std::error_code kind_ec;
    // Follows links: a linked folder is a migration like any other.
    if (!std::filesystem::is_directory(path, kind_ec) || kind_ec) continue;
    dirs.push_back({platform::path_text(path.filename()), path});
  }
  // Byte order of the UTF-8 names; std::string compares bytes as unsigned.
  std::sort(dirs.begin(), dirs.end(), [](const MigrationDir& a, const MigrationDir& b) { return a.name < b.name; });
  return dirs;
}

std::expected<std::vector<MigrationDir>, std::string> migration_dirs(const std::filesystem::path& folder) {
  auto listing = platform::DirectoryListing::open(folder);
  if (!listing) return std::unexpected("read migrations dir: " + platform::system_error_text(listing.error()));
  // The lambda holds `listing` by reference. That is sound only because collect_migration_dirs
  // returns before `listing` goes out of scope.
  return collect_migration_dirs([&listing] { return listing->next(); });
}

}  // namespace ombrel::data
