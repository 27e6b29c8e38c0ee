// The demo bundle's seed and migrations, as a first start and its successors
// meet them: a toolkit-made seed, then the later migrations on top of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "data/migrations.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace ombrel::data::testing;
using ombrel::data::run_migrations;

namespace {

// Migration folders shipped with the demo server, read from the source tree.
const fs::path kMigrations = fs::path(OMBREL_SOURCE_DIR) / "demo" / "resources" / "server" / "prisma" / "migrations";
// The seed database is a build product, so it lives under the build tree; the first test fails
// outright if the build did not make it.
const fs::path kSeed = fs::path(OMBREL_BINARY_DIR) / "resources" / "seed" / "portfolio.db";
// Folder names of the three demo migrations; runs apply them in this order, which is also their
// name order.
constexpr const char* kInit = "20240101000000_init";
constexpr const char* kTransactions = "20240215000000_transactions";
constexpr const char* kNotes = "20240320000000_holding_notes";

// Splits at every separator and keeps the text after the last one as the final part. For example,
// "a|b\n" gives "a" and "b\n". The seed test relies on this when it expects "1\n" in the last
// field.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Lower-case xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx.
bool is_uuid_v4(const std::string& text) {
  // 'x' takes any lower-case hex digit and 'y' takes only 8, 9, a or b; every other shape
  // character must match exactly. So upper-case hex, or anything but 4 in the version position,
  // fails.
  constexpr std::string_view kShape = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    const bool ok = kShape[i] == 'x'   ? hex
                    : kShape[i] == 'y' ? (c == '8' || c == '9' || c == 'a' || c == 'b')
                                       : c == kShape[i];
    if (!ok) return false;
  }
  return true;
}

// Reads the first 64 bytes of sha256sum's output, which are the hex digest printed before the file
// name. These are compared with the checksum the toolkit stored.
std::string sha256_of(const fs::path& path) {
  FILE* pipe = ::popen(("sha256sum '" + path.string() + "'").c_str(), "r");
  char digest[65] = {};
  const std::size_t n = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

// The seed holds one bookkeeping row and the default account. The toolkit wrote that row for the
// first migration, with a real checksum. The Transaction table comes from a later migration and so
// must be absent.
TEST(DemoBundle, SeedIsTheFirstMigrationWithToolkitBookkeeping) {
  ASSERT_TRUE(fs::exists(kSeed)) << "the build makes the seed";
  const std::string row = sqlite_cli(kSeed,
                                     "SELECT id, checksum, migration_name, finished_at IS NOT NULL, "
                                     "applied_steps_count FROM _prisma_migrations;");
  // id (a version-4 UUID) | checksum | name | finished | applied steps
  const auto fields = split(row, '|');
  ASSERT_EQ(fields.size(), 5u) << row;
  EXPECT_TRUE(is_uuid_v4(fields[0])) << row;
  EXPECT_EQ(fields[1], sha256_of(kMigrations / kInit / "migration.sql"));
  EXPECT_EQ(fields[2], kInit);
  EXPECT_EQ(fields[3], "1");
  EXPECT_EQ(fields[4], "1\n");
  EXPECT_EQ(sqlite_cli(kSeed, "SELECT name, currency FROM Account;"), "Brokerage|USD\n");
  EXPECT_EQ(sqlite_cli(kSeed, "SELECT count(*) FROM sqlite_schema WHERE name = 'Transaction';"), "0\n");
}

TEST(DemoBundle, LaterMigrationsApplyOnTheSeedAndKeepEveryRow) {
  TempDir temp;
  const fs::path server = temp.path() / "server";
  const fs::path migrations = server / "prisma" / "migrations";
  const fs::path db = temp.path() / "data" / "portfolio.db";
  const fs::path log = temp.path() / "server.log";
  fs::create_directories(migrations);
  fs::create_directories(db.parent_path());
  fs::copy_file(kSeed, db);
  fs::copy_file(kMigrations / "migration_lock.toml", migrations / "migration_lock.toml");
  // Copies one migration folder into the bundle, so each run sees only the folders shipped so far.
  const auto ship = [&](const char* name) { fs::copy(kMigrations / name, migrations / name); };
  // The log is removed before each run so that the lines returned belong to that run alone.
  const auto run = [&] {
    fs::remove(log);
    auto result = run_migrations(server, db, ombrel::log::BootLog(log));
    EXPECT_TRUE(result.has_value()) << result.error();
    return log_lines(log);
  };

  // The toolkit's row for the first migration is accepted as it stands.
  ship(kInit);
  ship(kTransactions);
  EXPECT_EQ(run(), (std::vector<std::string>{std::string("MIGRATE: applying ") + kTransactions,
                                             "MIGRATE: applied 1 new migration(s)"}));

  // The user's data, with a transaction hanging off a holding by a cascading key.
  sqlite_cli(
      db,
      "PRAGMA foreign_keys=ON;"
      "INSERT INTO Holding (id, accountId, symbol, quantity, costBasis) "
      "SELECT 'h1', id, 'ACME', 10, 42.5 FROM Account;"
      "INSERT INTO \"Transaction\" (id, holdingId, kind, quantity, price) VALUES ('t1', 'h1', 'buy', 10, 4.25);");

  // Rebuilding Holding drops the old table, which with foreign keys on would
  // cascade into Transaction; the script turns them off around the rebuild.
  ship(kNotes);
  EXPECT_EQ(run(), (std::vector<std::string>{std::string("MIGRATE: applying ") + kNotes,
                                             "MIGRATE: applied 1 new migration(s)"}));
  // The holding keeps its values and gains a null notes column, and its transaction still joins to
  // it. So the rebuild did not cascade a delete.
  EXPECT_EQ(sqlite_cli(db,
                       "SELECT h.symbol, h.quantity, h.costBasis, h.notes IS NULL, t.kind "
                       "FROM Holding h JOIN \"Transaction\" t ON t.holdingId = h.id;"),
            "ACME|10.0|42.5|1|buy\n");
  // foreign_key_check prints nothing when no key is broken, so the lone "ok" comes from
  // integrity_check.
  EXPECT_EQ(sqlite_cli(db, "PRAGMA foreign_key_check; PRAGMA integrity_check;"), "ok\n");
  // The runner records a folder's name as its checksum. Only the seed's toolkit row holds a hash
  // instead, so it alone gives 0.
  EXPECT_EQ(sqlite_cli(db, "SELECT migration_name, checksum = migration_name FROM _prisma_migrations ORDER BY rowid;"),
            std::string(kInit) + "|0\n" + kTransactions + "|1\n" + kNotes + "|1\n");

  // A third run with nothing new to apply reports only that the database is up to date.
  EXPECT_EQ(run(), std::vector<std::string>{"MIGRATE: up to date"});
}

// Starting from a path with no database file, all three folders apply in name order, and Holding
// ends with the notes and createdAt columns.
TEST(DemoBundle, AllMigrationsApplyToAFileCreatedEmpty) {
  TempDir temp;
  const fs::path server = temp.path() / "server";
  fs::create_directories(server / "prisma");
  fs::copy(kMigrations, server / "prisma" / "migrations", fs::copy_options::recursive);
  const fs::path db = temp.path() / "portfolio.db";
  const fs::path log = temp.path() / "server.log";
  auto result = run_migrations(server, db, ombrel::log::BootLog(log));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(log_lines(log),
            (std::vector<std::string>{
                std::string("MIGRATE: applying ") + kInit, std::string("MIGRATE: applying ") + kTransactions,
                std::string("MIGRATE: applying ") + kNotes, "MIGRATE: applied 3 new migration(s)"}));
  EXPECT_EQ(sqlite_cli(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('Holding'));"),
            "id,accountId,symbol,quantity,costBasis,notes,createdAt\n");
}

}  // namespace
