#pragma once
// Putting a database file in place without ever leaving a half-written one.
//
// A database file that exists is taken for the user's data at every later
// start and never provisioned again, so a copy cut short by a full disk or a
// killed process must leave no file at the target. SQLite keeps committed but
// not yet checkpointed transactions in `<db>-wal` and the undo data of an
// interrupted one in `<db>-journal`; a database is only whole together with
// them, and a side file left from another database would be applied to ours.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace ombrel::data {

// Copies `from` to `to` through a temporary file beside `to` that is synced
// and then renamed into place. With `with_side_files`, the `-wal` and
// `-journal` files beside `from` come along and are in place before the main
// file is. Side files of an earlier database at `to` are removed. Returns the
// size of the main file copied; on failure nothing new is left at `to`.
std::expected<std::uint64_t, std::string> install_database_copy(const std::filesystem::path& from,
                                                                const std::filesystem::path& to, bool with_side_files);

// Removes `<db>-wal`, `<db>-shm` and `<db>-journal`; missing ones are fine.
std::expected<void, std::string> remove_side_files(const std::filesystem::path& db_path);

}  // namespace ombrel::data
