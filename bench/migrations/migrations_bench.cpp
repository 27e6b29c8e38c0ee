// bench_migrations [migrations] [rounds]: medians of the runner and of the
// sqlite3 CLI doing the same work on fresh databases, and their ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "data/migrations.h"

// Passed to posix_spawnp, so sqlite3 runs with this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds "2024", then i zero-padded to 10 digits, then "_step". For example, i = 7 gives
// "20240000000007_step". The padding makes names sort in the same order as i, for i below 10^10.
std::string name_of(int i) {
  std::string digits = std::to_string(i);
  return "2024" + std::string(10 - digits.size(), '0') + digits + "_step";
}

// Five statements a schema change might hold: a table, an index, rows, an update.
std::string script_of(int i) {
  // Each migration gets its own quoted table, "T0", "T1" and so on, so the scripts never collide
  // and all can run in one database.
  const std::string t = "\"T" + std::to_string(i) + "\"";
  return "-- CreateTable\nCREATE TABLE " + t +
         " (\n    \"id\" TEXT NOT NULL PRIMARY KEY,\n    \"value\" REAL NOT NULL DEFAULT 0\n);\n\n"
         "-- CreateIndex\nCREATE INDEX \"T" +
         std::to_string(i) + "_value_idx\" ON " + t +
         "(\"value\");\n\n"
         "INSERT INTO " +
         t +
         " (\"id\", \"value\") VALUES ('a', 1);\n"
         "INSERT INTO " +
         t +
         " (\"id\", \"value\") VALUES ('b', 2);\n"
         "UPDATE " +
         t + " SET \"value\" = \"value\" * 2;\n";
}

// Creates the parent folders first, because each script lives in a folder of its own. The file is
// truncated on every write.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs `sqlite3 -bail db` reading `input`; returns the seconds it took.
double run_cli(const fs::path& db, const fs::path& input) {
  // Standard input comes from the script file and standard output goes to /dev/null; standard
  // error is inherited. The timed span includes starting the process.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string cli = "sqlite3", bail = "-bail", db_text = db.string();
  char* argv[] = {cli.data(), bail.data(), db_text.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  // posix_spawnp looks up sqlite3 on PATH.
  if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ) != 0) {
    std::cerr << "cannot start sqlite3\n";
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  // With -bail, sqlite3 stops at the first failing statement. A non-zero exit or a signal ends the
  // whole benchmark.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "sqlite3 failed on " << input << "\n";
    std::exit(1);
  }
  return seconds;
}

// Times run_migrations on the server folder against db, logging to log. Any error ends the
// benchmark with the message.
double run_host(const fs::path& server, const fs::path& db, const fs::path& log) {
  const auto start = Clock::now();
  auto result = ombrel::data::run_migrations(server, db, ombrel::log::BootLog(log));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::cerr << "run_migrations: " << result.error() << "\n";
    std::exit(1);
  }
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count, returns the mean of the two middle values. For example, {1, 2, 3, 4} gives
  // 2.5.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Removes the database and its journal, WAL and shared-memory files so the next run starts from
// nothing. fs::remove on a missing file just returns false.
void remove_database(const fs::path& db) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(db.string() + suffix);
}

void print(const std::string& label, double seconds) {
  std::cout << "  " << std::left << std::setw(52) << label << std::right << std::fixed << std::setprecision(1)
            << seconds * 1000 << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Both counts come from atoi, so text that is not a number gives 0.
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  char pattern[] = "/tmp/ombrel-bench-migrations-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path server = root / "server";
  // One folder per migration, each named by name_of and holding a migration.sql.
  const fs::path migrations = server / "prisma" / "migrations";
  const fs::path db = root / "portfolio.db";
  const fs::path log = root / "server.log";

  std::string reads, reads_and_rows;
  // Creates the bookkeeping table if it is absent and counts the finished migrations. On its own,
  // as check.sql, it is the CLI side of the up-to-date check.
  const std::string create_table =
      "CREATE TABLE IF NOT EXISTS _prisma_migrations (id TEXT PRIMARY KEY NOT NULL,checksum TEXT NOT NULL,"
      "finished_at DATETIME,migration_name TEXT NOT NULL,logs TEXT,rolled_back_at DATETIME,"
      "started_at DATETIME NOT NULL DEFAULT (current_timestamp),"
      "applied_steps_count INTEGER UNSIGNED NOT NULL DEFAULT 0);\n"
      "SELECT count(migration_name) FROM _prisma_migrations WHERE finished_at IS NOT NULL;\n";
  // The bookkeeping table comes first so that every INSERT after a .read finds it.
  reads_and_rows = create_table;
  for (int i = 0; i < count; ++i) {
    const auto script = migrations / name_of(i) / "migration.sql";
    write_text(script, script_of(i));
    reads += ".read '" + script.string() + "'\n";
    // After each script, one finished row whose id, checksum and name are all the folder name,
    // with one applied step.
    reads_and_rows += ".read '" + script.string() + "'\n" +
                      "INSERT INTO _prisma_migrations (id, checksum, migration_name, finished_at, applied_steps_count) "
                      "VALUES ('" +
                      name_of(i) + "', '" + name_of(i) + "', '" + name_of(i) + "', current_timestamp, 1);\n";
  }
  write_text(root / "reads.sql", reads);
  write_text(root / "reads_and_rows.sql", reads_and_rows);
  write_text(root / "check.sql", create_table);

  std::vector<double> host_apply, cli_apply, cli_apply_rows, host_check, cli_check;
  // Each round runs the CLI scripts, the CLI scripts with rows and the host, each on a fresh
  // database. Then the host and the CLI run again on the database the host just filled.
  for (int round = 0; round < rounds; ++round) {
    remove_database(db);
    cli_apply.push_back(run_cli(db, root / "reads.sql"));
    remove_database(db);
    cli_apply_rows.push_back(run_cli(db, root / "reads_and_rows.sql"));
    remove_database(db);
    fs::remove(log);
    // The log is removed so each host run starts without the previous run's log file.
    host_apply.push_back(run_host(server, db, log));
    // Everything recorded now: the check every later start makes.
    fs::remove(log);
    host_check.push_back(run_host(server, db, log));
    // Runs against the database the host left behind, so both checks see the same count of
    // recorded rows.
    cli_check.push_back(run_cli(db, root / "check.sql"));
  }

  std::cout << "Migrations: " << count << " folders of 5 statements, " << rounds << " rounds, medians\n";
  const double host = median(host_apply), cli = median(cli_apply), cli_rows = median(cli_apply_rows);
  print("run_migrations, fresh database", host);
  print("sqlite3 CLI, .read of each script", cli);
  print("sqlite3 CLI, .read of each script + bookkeeping row", cli_rows);
  // std::fixed is still set from print, so setprecision(2) prints two decimals.
  std::cout << "  ratio host / CLI scripts only:      " << std::setprecision(2) << host / cli << " (goal <= 1.1)\n";
  std::cout << "  ratio host / CLI same work:         " << std::setprecision(2) << host / cli_rows << "\n";
  const double check = median(host_check), cli_checked = median(cli_check);
  print("run_migrations, up to date (" + std::to_string(count) + " recorded)", check);
  print("sqlite3 CLI, table statement + applied query", cli_checked);
  std::cout << "  ratio host / CLI:                   " << std::setprecision(2) << check / cli_checked
            << " (goal <= 1.1)\n";

  // The error_code overload, so a failed cleanup does not throw at the very end.
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
