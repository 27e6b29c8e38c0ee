// The migration runner against real database files, read back with the
// sqlite3 CLI.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/migration_listing.h"
#include "data/migrations.h"
#include "platform/files.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace ombrel::data::testing;
using ombrel::data::collect_migration_dirs;
using ombrel::data::run_migrations;

namespace {

// Fixture that lays out a server bundle, a database and a log under one temporary directory. SetUp
// makes only the database's folder, so the migrations folder exists only once a test adds a
// migration or creates it.
class MigrationsTest : public ::testing::Test {
 protected:
  fs::path server_dir() const { return temp_.path() / "server"; }
  fs::path migrations_dir() const { return server_dir() / "prisma" / "migrations"; }
  fs::path db() const { return temp_.path() / "data" / "portfolio.db"; }
  fs::path log() const { return temp_.path() / "logs" / "server.log"; }

  void SetUp() override { fs::create_directories(db().parent_path()); }

  void add_migration(const std::string& name, const std::string& script) {
    write_text(migrations_dir() / name / "migration.sql", script);
  }
  std::string script_path(const std::string& name) const {
    return (migrations_dir() / name / "migration.sql").string();
  }
  // Runs the migrator once and returns its log lines. With an error pointer, a failure is handed
  // back for the test to check; without one, any failure fails the test. Either way, no descriptor
  // may stay open on the database afterwards.
  std::vector<std::string> run_and_read_log(std::string* error = nullptr) {
    fs::remove(log());
    auto result = run_migrations(server_dir(), db(), ombrel::log::BootLog(log()));
    if (error != nullptr) *error = result ? "" : result.error();
    if (error == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error();
    }
    EXPECT_EQ(open_descriptors_on(db()), 0) << "the connection outlived the runner";
    return log_lines(log());
  }
  std::string query(const std::string& sql) { return sqlite_cli(db(), sql); }

  TempDir temp_;
};

// Each script appends its own name, so the table shows the order they ran in.
std::string order_script(const std::string& name) {
  // CREATE TABLE IF NOT EXISTS lets any of these scripts run first; later ones just add their row.
  return "CREATE TABLE IF NOT EXISTS ran(name TEXT);\nINSERT INTO ran VALUES ('" + name + "');\n";
}

TEST_F(MigrationsTest, WithoutMigrationsFolderSkipsAndLeavesTheDatabaseAlone) {
  // With no migrations folder the runner does not even create the database file.
  EXPECT_EQ(run_and_read_log(), std::vector<std::string>{"MIGRATE: no migrations folder bundled, skipping"});
  EXPECT_FALSE(fs::exists(db()));
}

TEST_F(MigrationsTest, FolderWithNothingToApplyIsUpToDate) {
  fs::create_directories(migrations_dir());
  EXPECT_EQ(run_and_read_log(), std::vector<std::string>{"MIGRATE: up to date"});
  // Plain files, links to files and dangling links are not migrations.
  write_text(migrations_dir() / "migration_lock.toml", "provider = \"sqlite\"\n");
  write_text(migrations_dir() / "README", "CREATE TABLE nope(x);\n");
  fs::create_symlink(migrations_dir() / "README", migrations_dir() / "20990101_link_to_file");
  fs::create_symlink(migrations_dir() / "missing", migrations_dir() / "20990102_dangling");
  EXPECT_EQ(run_and_read_log(), std::vector<std::string>{"MIGRATE: up to date"});
  // The tracking table exists but is empty, so even a run with nothing to apply creates it.
  EXPECT_EQ(query("SELECT count(*) FROM _prisma_migrations;"), "0\n");
}

// A listing stands in for a file system that fails on single entries.
TEST_F(MigrationsTest, UnreadableEntriesAreSkippedAndTheListingGoesOn) {
  fs::create_directories(migrations_dir() / "b_second");
  fs::create_directories(migrations_dir() / "a_first");
  using Step = std::expected<std::optional<fs::path>, int>;
  // The steps are served in order: read errors mixed between entries, then nullopt to end the
  // listing. The result comes back sorted by name, not in listing order.
  const std::vector<Step> steps = {std::unexpected(EIO), migrations_dir() / "b_second", std::unexpected(EOVERFLOW),
                                   std::unexpected(EIO), migrations_dir() / "a_first",  std::nullopt};
  std::size_t at = 0;
  // collect_migration_dirs pulls entries from a function that returns a path, an error number for
  // an unreadable entry, or nullopt at the end.
  const auto dirs = collect_migration_dirs([&] { return steps.at(at++); });
  EXPECT_EQ(at, steps.size()) << "the listing ended early";
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].name, "a_first");
  EXPECT_EQ(dirs[1].name, "b_second");

  // A listing that never recovers still ends, with what it had read.
  int calls = 0;
  const auto broken = collect_migration_dirs([&]() -> Step {
    if (++calls == 1) return migrations_dir() / "a_first";
    return std::unexpected(EIO);
  });
  // The listing stops after kMaxUnreadableInARow consecutive errors, so the call count is one good
  // entry plus that many failures.
  EXPECT_EQ(calls, 1 + ombrel::data::kMaxUnreadableInARow);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].name, "a_first");
}

TEST_F(MigrationsTest, FreshFileGetsTheToolkitTableAndEveryFolderInByteOrder) {
  // Byte order: digits before upper case before lower case before non-ASCII;
  // a name that is a prefix of another comes first.
  const std::vector<std::string> expected_order = {"10", "10_b", "9_a", "B_x", "b_x", "\xC3\xA9t\xC3\xA9"};
  // Folders are created in reverse so that creation order cannot pass for byte order.
  for (auto it = expected_order.rbegin(); it != expected_order.rend(); ++it) add_migration(*it, order_script(*it));
  // A link to a folder is a migration like any other.
  write_text(temp_.path() / "elsewhere" / "migration.sql", order_script("c_linked"));
  // The linked folder lives outside the migrations folder, yet it is applied under the link's
  // name.
  fs::create_directory_symlink(temp_.path() / "elsewhere", migrations_dir() / "c_linked");

  std::vector<std::string> expected_log;
  std::string expected_ran;
  std::vector<std::string> all = expected_order;
  // Index 5 puts c_linked after "b_x", since 'c' sorts above 'b' and below the first byte of the
  // non-ASCII name. That gives seven folders.
  all.insert(all.begin() + 5, "c_linked");
  for (const auto& name : all) {
    expected_log.push_back("MIGRATE: applying " + name);
    expected_ran += name + "\n";
  }
  expected_log.push_back("MIGRATE: applied 7 new migration(s)");
  EXPECT_EQ(run_and_read_log(), expected_log);
  EXPECT_EQ(query("SELECT name FROM ran ORDER BY rowid;"), expected_ran);

  // The toolkit's column layout, read back independently.
  EXPECT_EQ(query("SELECT name, type, \"notnull\", coalesce(dflt_value, '-'), pk "
                  "FROM pragma_table_info('_prisma_migrations') ORDER BY cid;"),
            "id|TEXT|1|-|1\n"
            "checksum|TEXT|1|-|0\n"
            "finished_at|DATETIME|0|-|0\n"
            "migration_name|TEXT|1|-|0\n"
            "logs|TEXT|0|-|0\n"
            "rolled_back_at|DATETIME|0|-|0\n"
            "started_at|DATETIME|1|current_timestamp|0\n"
            "applied_steps_count|INTEGER UNSIGNED|1|0|0\n");
  // One row per folder: name as id, checksum and migration name; finished.
  EXPECT_EQ(query("SELECT count(*) FROM _prisma_migrations WHERE id = migration_name AND checksum = migration_name "
                  "AND finished_at IS NOT NULL AND started_at IS NOT NULL AND applied_steps_count = 1 "
                  "AND logs IS NULL AND rolled_back_at IS NULL;"),
            "7\n");
  // The first row recorded is "10", because byte order puts it before "9_a".
  EXPECT_EQ(query("SELECT migration_name FROM _prisma_migrations ORDER BY rowid LIMIT 1;"), "10\n");

  // A second start finds everything recorded.
  EXPECT_EQ(run_and_read_log(), std::vector<std::string>{"MIGRATE: up to date"});
  // The second run re-ran no script, so ran still has seven rows.
  EXPECT_EQ(query("SELECT count(*) FROM ran;"), "7\n");
}

TEST_F(MigrationsTest, RecordedFolderIsNeverReadAgain) {
  add_migration("1_a", order_script("1_a"));
  run_and_read_log();
  // Its script is gone now, or would fail if it ran: neither matters.
  fs::remove(migrations_dir() / "1_a" / "migration.sql");
  EXPECT_EQ(run_and_read_log(), std::vector<std::string>{"MIGRATE: up to date"});
  write_text(migrations_dir() / "1_a" / "migration.sql", "\xFF not even text");
  EXPECT_EQ(run_and_read_log(), std::vector<std::string>{"MIGRATE: up to date"});
}

TEST_F(MigrationsTest, OnlyFinishedRowsWithTextNamesCount) {
  add_migration("1_unfinished", order_script("1_unfinished"));
  add_migration("2_blob_name", order_script("2_blob_name"));
  add_migration("3_case", order_script("3_case"));
  add_migration("4_rolled_back", order_script("4_rolled_back"));
  // Hand-built table with the toolkit layout and four rows. 1_unfinished has no finish time,
  // 2_blob_name's name is stored as a BLOB, and 3_CASE differs from its folder only in case. So
  // only the fourth row matches its folder, and the other three folders apply again.
  query(
      "CREATE TABLE _prisma_migrations (id TEXT PRIMARY KEY NOT NULL, checksum TEXT NOT NULL, finished_at DATETIME, "
      "migration_name TEXT NOT NULL, logs TEXT, rolled_back_at DATETIME, "
      "started_at DATETIME NOT NULL DEFAULT current_timestamp, applied_steps_count INTEGER UNSIGNED NOT NULL DEFAULT "
      "0);"
      "INSERT INTO _prisma_migrations (id, checksum, finished_at, migration_name) VALUES "
      "('u1', 'x', NULL, '1_unfinished'),"
      "('b1', 'x', current_timestamp, CAST('2_blob_name' AS BLOB)),"
      "('c1', 'x', current_timestamp, '3_CASE'),"
      "('r1', 'x', current_timestamp, '4_rolled_back');"
      "UPDATE _prisma_migrations SET rolled_back_at = current_timestamp WHERE id = 'r1';");
  // The rolled-back row still counts: only the finish time is consulted.
  EXPECT_EQ(run_and_read_log(),
            (std::vector<std::string>{"MIGRATE: applying 1_unfinished", "MIGRATE: applying 2_blob_name",
                                      "MIGRATE: applying 3_case", "MIGRATE: applied 3 new migration(s)"}));
  // The new row sits beside the old unfinished one.
  EXPECT_EQ(query("SELECT id, finished_at IS NOT NULL FROM _prisma_migrations "
                  "WHERE migration_name = '1_unfinished' ORDER BY rowid;"),
            "u1|0\n1_unfinished|1\n");
}

TEST_F(MigrationsTest, EmptyAndRowReturningScriptsRunStatementByStatement) {
  add_migration("1_empty", "");
  add_migration("2_comments", "-- nothing to do\n/* really */\n\n");
  // Statements that return rows run once; everything after them still runs.
  add_migration("3_rows",
                "SELECT 1 UNION SELECT 2;\nPRAGMA table_info(_prisma_migrations);\nCREATE TABLE after_rows(x);");
  // Each of the three scripts counts as applied, even though two run no statement and one returns
  // rows.
  EXPECT_EQ(run_and_read_log(),
            (std::vector<std::string>{"MIGRATE: applying 1_empty", "MIGRATE: applying 2_comments",
                                      "MIGRATE: applying 3_rows", "MIGRATE: applied 3 new migration(s)"}));
  // after_rows exists, so the runner went past the row-returning statements to the last one.
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_schema WHERE name = 'after_rows';"), "1\n");
}

TEST_F(MigrationsTest, ForeignKeySwitchesInScriptsTakeEffect) {
  // The toolkit's scripts switch foreign keys, which SQLite honours only
  // outside a transaction: each script must run as written.
  add_migration(
      "1_schema",
      "CREATE TABLE parent (id TEXT PRIMARY KEY);\n"
      "CREATE TABLE child (id TEXT PRIMARY KEY, parentId TEXT NOT NULL REFERENCES parent (id) ON DELETE CASCADE);\n"
      "INSERT INTO parent VALUES ('p');\nINSERT INTO child VALUES ('c', 'p');\n"
      "PRAGMA foreign_keys=ON;\n");
  // With keys still on, dropping the old table would cascade into child.
  add_migration("2_rebuild",
                "PRAGMA foreign_keys=OFF;\n"
                "CREATE TABLE new_parent (id TEXT PRIMARY KEY, note TEXT);\n"
                "INSERT INTO new_parent (id) SELECT id FROM parent;\n"
                "DROP TABLE parent;\n"
                "ALTER TABLE new_parent RENAME TO parent;\n"
                "PRAGMA foreign_keys=ON;\n");
  add_migration("3_orphan", "INSERT INTO child VALUES ('orphan', 'nobody');\n");
  std::string error;
  run_and_read_log(&error);
  // The orphan insert fails, so keys were on when 3_orphan ran. The ON switch at the end of
  // 2_rebuild therefore carried over on the runner's connection.
  EXPECT_EQ(error, "apply 3_orphan: FOREIGN KEY constraint failed");
  // c still joins to p, so dropping the old parent table did not cascade into child.
  EXPECT_EQ(query("SELECT c.id, p.id FROM child c JOIN parent p ON p.id = c.parentId;"), "c|p\n");
  EXPECT_EQ(query("SELECT group_concat(migration_name, ',') FROM _prisma_migrations;"), "1_schema,2_rebuild\n");
}

// One failing second migration, described by its script, the expected error text and whether a
// table called made is created before the failing statement.
struct FailureCase {
  const char* label;
  std::string failing_script;
  std::string error_after_name;  // error text after "apply 2_b: "
  bool table_made_before_failure;
};

TEST_F(MigrationsTest, FailureHalfWayKeepsEarlierWorkAndWritesNoSummary) {
  const std::vector<FailureCase> cases = {
      {"syntax error", "CREATE TABLE made(x);\nCREAT TABLE oops(x);\nCREATE TABLE never(x);\n",
       "near \"CREAT\": syntax error", true},
      {"run-time error",
       "CREATE TABLE made(x UNIQUE);\nINSERT INTO made VALUES (1);\nINSERT INTO made VALUES (1);\nCREATE TABLE "
       "never(x);\n",
       "UNIQUE constraint failed: made.x", true},
      {"unknown table", "INSERT INTO nowhere VALUES (1);\nCREATE TABLE never(x);\n", "no such table: nowhere", false},
  };
  // Each case starts with an empty migrations folder and no database file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(migrations_dir());
    fs::remove(db());
    add_migration("1_a", order_script("1_a"));
    add_migration("2_b", c.failing_script);
    add_migration("3_c", order_script("3_c"));
    std::string error;
    // The log stops at the failing folder's applying line, and no summary line follows.
    EXPECT_EQ(run_and_read_log(&error), (std::vector<std::string>{"MIGRATE: applying 1_a", "MIGRATE: applying 2_b"}));
    EXPECT_EQ(error, "apply 2_b: " + c.error_after_name);
    // Only 1_a is recorded: the failed 2_b is left unrecorded and 3_c never ran.
    EXPECT_EQ(query("SELECT migration_name FROM _prisma_migrations;"), "1_a\n");
    EXPECT_EQ(query("SELECT group_concat(name, ',') FROM ran;"), "1_a\n");
    // Statements before the failing one took effect; none after it ran.
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_schema WHERE name = 'made';"),
              c.table_made_before_failure ? "1\n" : "0\n");
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_schema WHERE name = 'never';"), "0\n");
  }
}

TEST_F(MigrationsTest, ScriptsThatCannotBeReadStopBeforeTheirApplyingLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"latin1", "INSERT INTO ran VALUES ('caf\xE9');\n"},
      {"no_script", ""},
  };
  for (const auto& [label, script] : cases) {
    SCOPED_TRACE(label);
    fs::remove_all(migrations_dir());
    fs::remove(db());
    add_migration("1_a", order_script("1_a"));
    if (label == "no_script") {
      // A folder without migration.sql is still a migration, one whose script cannot be read.
      fs::create_directories(migrations_dir() / "2_b");
    } else {
      add_migration("2_b", script);
    }
    std::string error;
    EXPECT_EQ(run_and_read_log(&error), std::vector<std::string>{"MIGRATE: applying 1_a"});
    // The error text carries the OS wording with its error number, or the message for bytes that
    // are not valid UTF-8.
    const std::string reason =
        label == "no_script" ? "No such file or directory (os error 2)" : "stream did not contain valid UTF-8";
    // The read error names the script's full path and comes before 2_b's applying line, so nothing
    // of 2_b ran.
    EXPECT_EQ(error, "read " + script_path("2_b") + ": " + reason);
    EXPECT_EQ(query("SELECT migration_name FROM _prisma_migrations;"), "1_a\n");
  }
}

TEST_F(MigrationsTest, EachStageReportsItsOwnLabel) {
  // Not a database at all.
  write_text(db(), std::string(4096, 'x'));
  std::string error;
  fs::create_directories(migrations_dir());
  EXPECT_TRUE(run_and_read_log(&error).empty());
  EXPECT_EQ(error, "create tracking table: file is not a database");
  EXPECT_EQ(read_text(db()), std::string(4096, 'x'));

  // A folder that cannot hold the database.
  fs::remove(db());
  fs::create_directories(db());  // a directory where the file should be
  EXPECT_TRUE(run_and_read_log(&error).empty());
  // The directory blocks opening, so the failure carries the open db label.
  EXPECT_EQ(error, "open db: unable to open database file");
  fs::remove(db());

  // A bookkeeping table of some other layout.
  query("CREATE TABLE _prisma_migrations (id TEXT, migration_name TEXT);");
  EXPECT_TRUE(run_and_read_log(&error).empty());
  // A table of that name without finished_at fails when the query for applied rows is prepared.
  EXPECT_EQ(error, "prepare applied query: no such column: finished_at");
  fs::remove(db());

  // A script that takes the bookkeeping table away cannot be recorded.
  add_migration("1_drop", "DROP TABLE _prisma_migrations;");
  // The script runs and is logged, but recording it fails because the table is gone.
  EXPECT_EQ(run_and_read_log(&error), std::vector<std::string>{"MIGRATE: applying 1_drop"});
  EXPECT_EQ(error, "track 1_drop: no such table: _prisma_migrations");
  fs::remove_all(migrations_dir());

  // A migrations "folder" that cannot be listed.
  write_text(migrations_dir(), "not a folder");
  EXPECT_TRUE(run_and_read_log(&error).empty());
  // A plain file where the folder should be fails the listing with the not-a-directory error.
  EXPECT_EQ(error, "read migrations dir: Not a directory (os error 20)");
  fs::remove(migrations_dir());
  if (::geteuid() != 0) {  // permissions do not stop root
    fs::create_directories(migrations_dir());
    // With no permissions the folder exists but cannot be listed.
    fs::permissions(migrations_dir(), fs::perms::none);
    EXPECT_TRUE(run_and_read_log(&error).empty());
    EXPECT_EQ(error, "read migrations dir: Permission denied (os error 13)");
  }
}

// Another process holds an exclusive lock for the whole run. The runner should wait, then fail at
// its first write with the busy message.
TEST_F(MigrationsTest, DatabaseLockedByAnotherProcessWaitsThenFailsBusy) {
  add_migration("1_a", order_script("1_a"));
  query("CREATE TABLE held(x);");
  // ready tells the parent whether the child took the lock. release keeps the child holding the
  // lock until the parent has finished its run.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = fork_child();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    sqlite3* other = nullptr;
    sqlite3_open(db().c_str(), &other);
    // BEGIN EXCLUSIVE followed by a write holds the lock until the transaction ends, which here
    // happens only when the child exits.
    const bool locked =
        sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO held VALUES (1);", nullptr, nullptr, nullptr) == SQLITE_OK;
    const char byte = locked ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);
    // _Exit ends the child at once, without running exit handlers inherited from the test process.
    std::_Exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  // Blocks until the child reports, so the runner starts only after the lock has been taken or
  // refused.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  const auto start = std::chrono::steady_clock::now();
  std::string error;
  const auto lines = run_and_read_log(&error);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(release[1]);
  // Closing release's last write end lets the child's read return, so the child exits and can be
  // reaped. This happens before the asserts so that a failed check does not leave the child
  // running.
  EXPECT_EQ(wait_child(holder), 0);

  ASSERT_EQ(byte, '1') << "the other process could not take the lock";
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(error, "create tracking table: database is locked");
  // The runner must wait at least 4.5 s for the lock before giving up, but must give up before 15
  // s.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_LT(waited, std::chrono::milliseconds(15000));
}

}  // namespace
