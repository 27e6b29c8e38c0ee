// First-start provisioning: the former installation's database, the bundled
// seed, and copies that never leave a partial database behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/identity.h"
#include "data/legacy_import.h"
#include "data/migrations.h"
#include "data/provision_database.h"
#include "data/seed_database.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace ombrel::data::testing;
using ombrel::data::former_install;
using ombrel::data::FormerInstall;
using ombrel::data::import_legacy_install;
using ombrel::data::provision_database;
using ombrel::data::provision_seed_database;

namespace {

using Lines = std::vector<std::string>;

class ProvisioningTest : public ::testing::Test {
 protected:
  fs::path app_data() const { return temp_.path() / "share" / "com.ombrel.desktop"; }
  fs::path legacy_dir() const { return temp_.path() / "share" / "com.corvello.desktop"; }
  fs::path db() const { return app_data() / "portfolio.db"; }
  fs::path legacy_db() const { return legacy_dir() / "portfolio.db"; }
  fs::path resource_dir() const { return temp_.path() / "install"; }
  fs::path seed() const { return resource_dir() / "resources" / "seed" / "portfolio.db"; }
  fs::path log() const { return app_data() / "logs" / "server.log"; }
  ombrel::log::BootLog boot_log() const { return ombrel::log::BootLog(log()); }
  static std::optional<FormerInstall> former(const fs::path& db) {
    return former_install(db, ombrel::config::kIdentifier, ombrel::config::kFormerIdentifier);
  }
  // The import as the boot makes it: only where the path names a former installation.
  bool import(const fs::path& db) const {
    const auto found = former(db);
    return found && import_legacy_install(*found, db, boot_log());
  }

  void SetUp() override { fs::create_directories(app_data()); }

  Lines log_and_clear() {
    auto lines = log_lines(log());
    fs::remove(log());
    return lines;
  }
  // Nothing but the finished files: no temporary copies left about.
  void expect_no_leftovers(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }
  }
  std::string size_text(const fs::path& path) { return std::to_string(fs::file_size(path)); }

  TempDir temp_;
};

TEST_F(ProvisioningTest, ImportOutcomes) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    fs::path db;
    bool imported;
    std::function<Lines()> lines;
  };
  const fs::path elsewhere = temp_.path() / "share" / "other.app" / "portfolio.db";
  const std::vector<Case> cases = {
      {"path without the identifier never imports", [&] { make_database(legacy_db(), 1000); }, elsewhere, false,
       [] { return Lines{}; }},
      {"no former database: its channel file stays where it is",
       [&] { write_text(legacy_dir() / "channel.txt", "beta\n"); }, db(), false, [] { return Lines{}; }},
      {"database and channel file, replacing the current channel",
       [&] {
         make_database(legacy_db(), 3000);
         write_text(legacy_dir() / "channel.txt", "beta\n");
         write_text(app_data() / "channel.txt", "stable\n");
       },
       db(), true,
       [&] {
         return Lines{"MIGRATE: imported " + size_text(legacy_db()) + " bytes from legacy com.corvello.desktop install",
                      "MIGRATE: brought channel.txt across"};
       }},
      {"database alone", [&] { make_database(legacy_db(), 2000); }, db(), true,
       [&] {
         return Lines{"MIGRATE: imported " + size_text(legacy_db()) +
                      " bytes from legacy com.corvello.desktop install"};
       }},
      {"unreadable former database",
       [&] {
         fs::create_directories(legacy_db());
         write_text(legacy_dir() / "channel.txt", "beta\n");
       },
       db(), false, [] { return Lines{"MIGRATE: copy failed: Is a directory (os error 21)"}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(legacy_dir());
    fs::remove_all(app_data());
    fs::remove_all(elsewhere.parent_path());
    fs::create_directories(app_data());
    fs::create_directories(elsewhere.parent_path());
    c.arrange();
    const bool legacy_channel = fs::exists(legacy_dir() / "channel.txt");
    const std::string legacy_bytes = fs::is_regular_file(legacy_db()) ? read_text(legacy_db()) : "";

    EXPECT_EQ(import(c.db), c.imported);
    EXPECT_EQ(log_and_clear(), c.lines());
    EXPECT_EQ(fs::exists(c.db), c.imported);
    if (c.imported) {
      EXPECT_EQ(read_text(c.db), legacy_bytes);
      EXPECT_EQ(sqlite_cli(c.db, "PRAGMA integrity_check;"), "ok\n");
      if (legacy_channel) {
        EXPECT_EQ(read_text(app_data() / "channel.txt"), "beta\n");
      }
    } else if (legacy_channel) {
      EXPECT_FALSE(fs::exists(app_data() / "channel.txt"));
    }
    // The former installation is read, never changed.
    if (!legacy_bytes.empty()) {
      EXPECT_EQ(read_text(legacy_db()), legacy_bytes);
    }
    expect_no_leftovers(app_data());
  }
}

TEST_F(ProvisioningTest, SeedOutcomes) {
  provision_seed_database(resource_dir(), db(), boot_log());
  EXPECT_EQ(log_and_clear(), Lines{"SEED: no bundled seed DB found"});
  EXPECT_FALSE(fs::exists(db()));

  fs::create_directories(seed());  // exists, but cannot be copied
  provision_seed_database(resource_dir(), db(), boot_log());
  EXPECT_EQ(log_and_clear(), Lines{"SEED: copy failed: Is a directory (os error 21)"});
  EXPECT_FALSE(fs::exists(db()));
  expect_no_leftovers(app_data());

  fs::remove(seed());
  make_database(seed(), 5000);
  provision_seed_database(resource_dir(), db(), boot_log());
  EXPECT_EQ(log_and_clear(), Lines{"SEED: copied " + size_text(seed()) + " bytes from bundled seed DB"});
  EXPECT_EQ(read_text(db()), read_text(seed()));
  expect_no_leftovers(app_data());
}

TEST_F(ProvisioningTest, AReadOnlySeedGivesAWritableDatabaseDespiteAStalePartial) {
  make_database(seed(), 5000);
  fs::permissions(seed(), fs::perms(0444));
  // A copy killed half way by an earlier start, read-only as the old code made it.
  write_text(app_data() / "portfolio.db.partial", "stale");
  fs::permissions(app_data() / "portfolio.db.partial", fs::perms(0444));
  provision_seed_database(resource_dir(), db(), boot_log());
  EXPECT_EQ(log_and_clear(), Lines{"SEED: copied " + size_text(seed()) + " bytes from bundled seed DB"});
  EXPECT_EQ(read_text(db()), read_text(seed()));
  EXPECT_EQ(fs::status(db()).permissions() & fs::perms::owner_write, fs::perms::owner_write);
  expect_no_leftovers(app_data());
}

TEST_F(ProvisioningTest, FirstStartOrder) {
  make_database(seed(), 1000);
  make_database(legacy_db(), 9000);
  write_text(legacy_dir() / "channel.txt", "beta\n");

  // An existing database is the user's: neither step runs or writes a line.
  make_database(db(), 100);
  const std::string users = read_text(db());
  provision_database(resource_dir(), db(), former(db()), boot_log());
  EXPECT_EQ(log_and_clear(), Lines{});
  EXPECT_EQ(read_text(db()), users);
  EXPECT_FALSE(fs::exists(app_data() / "channel.txt"));

  // A former installation wins over the seed.
  fs::remove(db());
  provision_database(resource_dir(), db(), former(db()), boot_log());
  EXPECT_EQ(log_and_clear(),
            (Lines{"MIGRATE: imported " + size_text(legacy_db()) + " bytes from legacy com.corvello.desktop install",
                   "MIGRATE: brought channel.txt across"}));
  EXPECT_EQ(read_text(db()), read_text(legacy_db()));

  // A failed import is followed by the seed.
  fs::remove(db());
  fs::remove(legacy_db());
  fs::create_directories(legacy_db());
  provision_database(resource_dir(), db(), former(db()), boot_log());
  EXPECT_EQ(log_and_clear(), (Lines{"MIGRATE: copy failed: Is a directory (os error 21)",
                                    "SEED: copied " + size_text(seed()) + " bytes from bundled seed DB"}));
  EXPECT_EQ(read_text(db()), read_text(seed()));
}

TEST_F(ProvisioningTest, FullDiskLeavesNoDatabase) {
  make_database(seed(), 2 << 20);
  make_database(legacy_db(), 2 << 20);
  // The child cannot grow any file past 256 KiB, as on a disk that fills up
  // half-way through the copy; the log stays far below that.
  const int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 << 10, 256 << 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    provision_database(resource_dir(), db(), former(db()), boot_log());
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(log_and_clear(), (Lines{"MIGRATE: copy failed: File too large (os error 27)",
                                    "SEED: copy failed: File too large (os error 27)"}));
  EXPECT_FALSE(fs::exists(db()));
  expect_no_leftovers(app_data());

  // The next start, with room, provisions as if nothing had happened.
  provision_database(resource_dir(), db(), former(db()), boot_log());
  EXPECT_EQ(read_text(db()), read_text(legacy_db()));
}

TEST_F(ProvisioningTest, CopyKilledHalfWayLeavesNoDatabase) {
  // The seed is a pipe that delivers part of a database and then stalls, so
  // the copy is certainly half done when the process dies.
  fs::create_directories(seed().parent_path());
  ASSERT_EQ(::mkfifo(seed().c_str(), 0600), 0);
  const pid_t child = fork_child();
  ASSERT_GE(child, 0);
  if (child == 0) {
    provision_seed_database(resource_dir(), db(), boot_log());
    std::_Exit(0);
  }
  const int writer = ::open(seed().c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string part(64 << 10, 'S');
  ASSERT_EQ(::write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  const fs::path partial = app_data() / "portfolio.db.partial";
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::file_size(partial, ec) == part.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  EXPECT_EQ(wait_child(child), -SIGKILL);
  ::close(writer);
  EXPECT_FALSE(fs::exists(db()));

  fs::remove(seed());
  make_database(seed(), 4000);
  provision_database(resource_dir(), db(), former(db()), boot_log());
  EXPECT_EQ(read_text(db()), read_text(seed()));
  expect_no_leftovers(app_data());
}

// A connection that keeps its committed rows in the write-ahead log: while it
// is open nothing is checkpointed into the main file.
class WalWriter {
 public:
  explicit WalWriter(const fs::path& path) {
    fs::create_directories(path.parent_path());
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
  }
  ~WalWriter() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(ProvisioningTest, FormerDatabaseArrivesWithItsWriteAheadLog) {
  WalWriter former(legacy_db());
  former.exec("CREATE TABLE holdings(symbol TEXT);");
  for (int i = 0; i < 200; ++i) former.exec("INSERT INTO holdings VALUES ('S" + std::to_string(i) + "');");
  ASSERT_GT(fs::file_size(legacy_dir() / "portfolio.db-wal"), 0u);

  ASSERT_TRUE(import(db()));
  EXPECT_EQ(sqlite_cli(db(), "SELECT count(*) FROM holdings; PRAGMA integrity_check;"), "200\nok\n");
  EXPECT_FALSE(fs::exists(app_data() / "portfolio.db-shm.partial"));
  expect_no_leftovers(app_data());

  // The main file alone would have lost every row: the log is what matters.
  const fs::path alone = temp_.path() / "alone" / "portfolio.db";
  fs::create_directories(alone.parent_path());
  fs::copy_file(legacy_db(), alone);
  EXPECT_EQ(sqlite_cli(alone, "SELECT count(*) FROM sqlite_schema WHERE name = 'holdings';"), "0\n");
}

TEST_F(ProvisioningTest, FormerDatabaseArrivesWithItsHotJournal) {
  fs::create_directories(legacy_dir());
  sqlite_cli(legacy_db(),
             "CREATE TABLE holdings(symbol TEXT, note BLOB);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
             "INSERT INTO holdings SELECT 'S' || i, randomblob(500) FROM n;");
  // A writer dies mid-transaction after its small cache spilled changed pages
  // into the main file: only the journal knows the committed state.
  const int status = in_child([&] {
    sqlite3* db = nullptr;
    sqlite3_open(legacy_db().c_str(), &db);
    sqlite3_exec(db, "PRAGMA cache_size=10; BEGIN; UPDATE holdings SET symbol = 'changed', note = randomblob(500);",
                 nullptr, nullptr, nullptr);
    std::_Exit(0);
  });
  ASSERT_EQ(status, 0);
  ASSERT_GT(fs::file_size(legacy_dir() / "portfolio.db-journal"), 0u);

  const fs::path alone = temp_.path() / "alone" / "portfolio.db";
  fs::create_directories(alone.parent_path());
  fs::copy_file(legacy_db(), alone);

  ASSERT_TRUE(import(db()));
  EXPECT_EQ(sqlite_cli(db(), "SELECT count(*) FROM holdings WHERE symbol = 'changed'; PRAGMA integrity_check;"),
            "0\nok\n");
  // Without its journal the copy holds the dead writer's half-done changes.
  EXPECT_NE(sqlite_cli(alone, "SELECT count(*) FROM holdings WHERE symbol = 'changed';"), "0\n");
}

TEST_F(ProvisioningTest, SideFilesOfAnEarlierDatabaseAreRemoved) {
  // Real side files of another database, as a deleted portfolio.db would
  // leave them: SQLite would replay that log into the new file.
  const fs::path other = temp_.path() / "other" / "portfolio.db";
  WalWriter writer(other);
  writer.exec("CREATE TABLE stale(x); INSERT INTO stale VALUES (1);");
  const auto plant = [&] {
    fs::copy_file(fs::path(other.string() + "-wal"), fs::path(db().string() + "-wal"),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(other.string() + "-shm"), fs::path(db().string() + "-shm"),
                  fs::copy_options::overwrite_existing);
    write_text(fs::path(db().string() + "-journal"), "stale journal");
  };
  const auto expect_clean = [&] {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(fs::path(db().string() + suffix))) << suffix;
    }
  };

  // From the seed.
  make_database(seed(), 3000);
  plant();
  provision_database(resource_dir(), db(), former(db()), boot_log());
  expect_clean();
  EXPECT_EQ(sqlite_cli(db(), "SELECT group_concat(name) FROM sqlite_schema; PRAGMA integrity_check;"), "filler\nok\n");

  // Without a seed: the migrations will create the file next.
  fs::remove(db());
  fs::remove(seed());
  plant();
  provision_database(resource_dir(), db(), former(db()), boot_log());
  expect_clean();

  // From a former installation without side files of its own.
  make_database(legacy_db(), 3000);
  plant();
  ASSERT_TRUE(import(db()));
  expect_clean();
  EXPECT_EQ(sqlite_cli(db(), "SELECT group_concat(name) FROM sqlite_schema; PRAGMA integrity_check;"), "filler\nok\n");
}

}  // namespace
