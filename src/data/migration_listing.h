#pragma once
// The migration folders of the bundled server, in the order they apply.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::data {

struct MigrationDir {
  std::string name;  // UTF-8, the migration's identity
  std::filesystem::path path;
};

// One listing step: the next entry, std::nullopt at the end, or the system
// error code of an entry that could not be read.
using NextEntry = std::function<std::expected<std::optional<std::filesystem::path>, int>()>;

// After this many unreadable entries in a row the listing is taken as ended:
// a folder that fails on every read would otherwise never finish.
inline constexpr int kMaxUnreadableInARow = 64;

// The entries that are folders (following links), sorted by the bytes of their
// UTF-8 names. Unreadable entries and entries whose metadata query fails are
// skipped without a message.
std::vector<MigrationDir> collect_migration_dirs(const NextEntry& next);

// collect_migration_dirs over `folder`; fails only when the folder cannot be opened.
std::expected<std::vector<MigrationDir>, std::string> migration_dirs(const std::filesystem::path& folder);

}  // namespace ombrel::data
