/*
 * Installs a copy of a database file at a target path so that a target is only ever a whole file.
 * Each file is first copied to a ".partial" name beside its target. Side files from the source are
 * copied before anything at the target changes. Then the target's old side files are removed, the
 * new side files are renamed into place, and the main file is renamed last. PartialFiles deletes
 * every temporary still listed when the function returns early.
 */
#include "data/database_copy.h"

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace ombrel::data {
namespace {

// All three are cleared at the target, -shm included, because an -shm left there belongs to the
// database being replaced.
constexpr std::array<std::string_view, 3> kSideSuffixes = {"-wal", "-shm", "-journal"};
// -shm is an index SQLite rebuilds from the log; it never travels.
constexpr std::array<std::string_view, 2> kTravellingSuffixes = {"-journal", "-wal"};
constexpr std::string_view kPartialSuffix = ".partial";

// Appends to the whole file name rather than replacing the extension: "portfolio.db" with "-wal"
// gives "portfolio.db-wal".
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path result = path;
  result += std::string(suffix);
  return result;
}

std::string error_text(const std::error_code& ec) { return platform::system_error_text(ec.value()); }

// Temporary copies not yet renamed into place; removed unless released.
class PartialFiles {
 public:
  PartialFiles() = default;
  PartialFiles(const PartialFiles&) = delete;
  PartialFiles& operator=(const PartialFiles&) = delete;
  // Removal errors are ignored, so a temporary that was never created or is already gone does not
  // stop the cleanup of the others.
  ~PartialFiles() {
    for (const auto& path : paths_) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }
  void add(const std::filesystem::path& path) { paths_.push_back(path); }
  // Called only after every temporary has been renamed, so the destructor has nothing left to
  // delete.
  void release() { paths_.clear(); }

 private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace

// A missing file makes remove return false with no error code, so only a real failure stops the
// loop, and side files later in the list then stay.
std::expected<void, std::string> remove_side_files(const std::filesystem::path& db_path) {
  for (const auto suffix : kSideSuffixes) {
    std::error_code ec;
    std::filesystem::remove(with_suffix(db_path, suffix), ec);
    if (ec) return std::unexpected(error_text(ec));
  }
  return {};
}

std::expected<std::uint64_t, std::string> install_database_copy(const std::filesystem::path& from,
                                                                const std::filesystem::path& to, bool with_side_files) {
  PartialFiles partial;
  // For a target ".../portfolio.db" this is ".../portfolio.db.partial". It is registered before it
  // exists, so any early return below deletes it.
  const auto main_partial = with_suffix(to, kPartialSuffix);
  partial.add(main_partial);
  // A partial copy left by a killed start may be read-only; a fresh one is made.
  if (std::error_code ec; !std::filesystem::remove(main_partial, ec) && ec) return std::unexpected(error_text(ec));
  // copy_file syncs the data before it reports success.
  auto copied = platform::copy_file(from, main_partial);
  if (!copied) return std::unexpected(copied.error());

  struct Side {
    std::filesystem::path partial;
    std::filesystem::path target;
  };
  std::vector<Side> sides;
  if (with_side_files) {
    for (const auto suffix : kTravellingSuffixes) {
      const auto source = with_suffix(from, suffix);
      // A side file missing beside the source is skipped, so `sides` lists only the ones that will
      // travel.
      if (!platform::exists(source)) continue;
      // For "-wal" the temporary is "portfolio.db-wal.partial" and its final name is
      // "portfolio.db-wal".
      Side side{with_suffix(with_suffix(to, suffix), kPartialSuffix), with_suffix(to, suffix)};
      partial.add(side.partial);
      if (std::error_code ec; !std::filesystem::remove(side.partial, ec) && ec) {
        return std::unexpected(error_text(ec));
      }
      if (auto side_copied = platform::copy_file(source, side.partial); !side_copied) {
        return std::unexpected(side_copied.error());
      }
      sides.push_back(std::move(side));
    }
  }

  // Runs only after every copy has succeeded, so a failed copy leaves the target's old files
  // untouched.
  if (auto removed = remove_side_files(to); !removed) return std::unexpected(removed.error());
  for (std::size_t i = 0; i < sides.size(); ++i) {
    std::error_code ec;
    std::filesystem::rename(sides[i].partial, sides[i].target, ec);
    if (ec) {
      // Side files already placed would be applied to whatever database
      // appears at `to` next.
      for (std::size_t k = 0; k < i; ++k) {
        std::error_code ignored;
        std::filesystem::remove(sides[k].target, ignored);
      }
      return std::unexpected(error_text(ec));
    }
  }
  std::error_code ec;
  // The main file goes last. If its rename fails, the side files just placed are removed so that
  // no database is left with them.
  std::filesystem::rename(main_partial, to, ec);
  if (ec) {
    for (const auto& side : sides) {
      std::error_code ignored;
      std::filesystem::remove(side.target, ignored);
    }
    return std::unexpected(error_text(ec));
  }
  partial.release();
  // This is the size of the main file only; side-file sizes are not included.
  return *copied;
}

}  // namespace ombrel::data
