/*
 * Brings a database up to the bundled migration scripts. It opens the database (creating the file
 * if it is missing) and makes sure the tracking table exists. It reads the names already recorded
 * as finished, lists the migration folders in byte order, and for each unrecorded folder runs its
 * script and then inserts its row. Each migration is recorded right after its script runs, so a
 * failure later in the list keeps the earlier migrations applied and recorded. The next start
 * resumes with the first one that did not finish. The single insert statement is prepared on first
 * use and reused for every later record.
 */
#include "data/migrations.h"

#include <set>
#include <string_view>
#include <vector>

#include "data/migration_listing.h"
#include "data/sqlite_connection.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace ombrel::data {
namespace {

// Given to Connection::open as SQLite's busy timeout, so a locked database is retried for up to
// five seconds before a step fails.
constexpr int kBusyTimeoutMs = 5000;

// The toolkit's own layout, so a database it prepared keeps its table and rows.
constexpr std::string_view kCreateTrackingTable =
    "CREATE TABLE IF NOT EXISTS _prisma_migrations ("
    "id TEXT PRIMARY KEY NOT NULL,"
    "checksum TEXT NOT NULL,"
    "finished_at DATETIME,"
    "migration_name TEXT NOT NULL,"
    "logs TEXT,"
    "rolled_back_at DATETIME,"
    "started_at DATETIME NOT NULL DEFAULT (current_timestamp),"
    "applied_steps_count INTEGER UNSIGNED NOT NULL DEFAULT 0"
    ");";

// A row whose finished_at is NULL does not count, so that migration is run again.
constexpr std::string_view kAppliedQuery =
    "SELECT migration_name FROM _prisma_migrations WHERE finished_at IS NOT NULL";

// All three placeholders receive the migration name, so id, checksum and migration_name hold the
// same text. Each row records one applied step.
constexpr std::string_view kInsertApplied =
    "INSERT INTO _prisma_migrations "
    "(id, checksum, migration_name, finished_at, applied_steps_count) "
    "VALUES (?1, ?2, ?3, current_timestamp, 1)";

// Only a failure on the first step is reported as an error; once rows are flowing, an error just
// ends the list early.
std::expected<std::set<std::string>, std::string> applied_names(Connection& db) {
  auto query = db.prepare(kAppliedQuery);
  if (!query) return std::unexpected("prepare applied query: " + query.error());
  std::set<std::string> names;
  auto stepped = query->step();
  if (!stepped) return std::unexpected("query applied: " + stepped.error());
  // A row that is not text, or an error further on, only ends what we learn;
  // an unrecorded migration is applied again, which its script must bear.
  while (stepped && *stepped == StepResult::row) {
    // A name that is not valid UTF-8 is not counted, so the folder with that name is treated as
    // pending.
    if (auto name = query->text_column(0); name && platform::is_utf8(*name)) names.emplace(*name);
    stepped = query->step();
  }
  return names;
}

// `insert` belongs to the caller and lives across calls. It is prepared on the first record and
// then reused, so a run with nothing pending prepares nothing.
std::expected<void, std::string> record_applied(Connection& db, std::optional<Statement>& insert,
                                                const std::string& name) {
  if (!insert) {
    auto prepared = db.prepare(kInsertApplied);
    if (!prepared) return std::unexpected(prepared.error());
    insert.emplace(std::move(*prepared));
  }
  // Resetting before binding clears any earlier run. Resetting after the step keeps the statement
  // from staying active between migrations.
  insert->reset();
  for (int index = 1; index <= 3; ++index) {
    if (auto bound = insert->bind_text(index, name); !bound) return std::unexpected(bound.error());
  }
  auto stepped = insert->step();
  insert->reset();
  if (!stepped) return std::unexpected(stepped.error());
  return {};
}

}  // namespace

std::expected<void, std::string> run_migrations(const std::filesystem::path& server_dir,
                                                const std::filesystem::path& db_path, const log::BootLog& log) {
  const auto folder = server_dir / "prisma" / "migrations";
  if (!platform::exists(folder)) {
    log.log_line("MIGRATE: no migrations folder bundled, skipping");
    return {};
  }

  auto db = Connection::open(db_path, kBusyTimeoutMs);
  if (!db) return std::unexpected("open db: " + db.error());
  // IF NOT EXISTS keeps the rows of a table that already exists.
  if (auto created = db->execute_script(kCreateTrackingTable); !created) {
    return std::unexpected("create tracking table: " + created.error());
  }
  auto applied = applied_names(*db);
  if (!applied) return std::unexpected(applied.error());
  auto dirs = migration_dirs(folder);
  if (!dirs) return std::unexpected(dirs.error());

  // No transaction around a script and its row: the toolkit's scripts turn
  // foreign keys off while they rebuild a table, which a transaction would
  // silently ignore, and the rebuild would then cascade-delete dependent rows.
  std::optional<Statement> insert;
  std::size_t count = 0;
  for (const auto& dir : *dirs) {
    // Names are compared as exact bytes against what the table records.
    if (applied->contains(dir.name)) continue;
    const auto script_path = dir.path / "migration.sql";
    auto script = platform::read_utf8_file(script_path);
    // A script that cannot be read stops the whole run; later migrations are not tried.
    if (!script) return std::unexpected("read " + platform::path_text(script_path) + ": " + script.error());
    log.log_line("MIGRATE: applying " + dir.name);
    if (auto ran = db->execute_script(*script); !ran) {
      return std::unexpected("apply " + dir.name + ": " + ran.error());
    }
    if (auto recorded = record_applied(*db, insert, dir.name); !recorded) {
      return std::unexpected("track " + dir.name + ": " + recorded.error());
    }
    ++count;
  }
  if (count > 0) {
    log.log_line("MIGRATE: applied " + std::to_string(count) + " new migration(s)");
  } else {
    log.log_line("MIGRATE: up to date");
  }
  return {};
}

}  // namespace ombrel::data
