#pragma once
// Shared pieces of the database tests: a temporary folder, the log as lines,
// files written and read, and the sqlite3 CLI as an independent reader.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace ombrel::data::testing {

using TempDir = ombrel::test::TempDir;

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// The log's lines without their LF; empty when there is no log.
std::vector<std::string> log_lines(const std::filesystem::path& log_path);

// Runs `sqlite3 -batch <db>` with `sql` on standard input and returns its
// standard output; fails the test when the CLI exits non-zero.
std::string sqlite_cli(const std::filesystem::path& db, const std::string& sql);

// Descriptors of this process open on `path` (connections left open).
int open_descriptors_on(const std::filesystem::path& path);

// Makes a database with one table `filler` of about `bytes` bytes.
void make_database(const std::filesystem::path& db, std::size_t bytes);

// Runs `body` in a forked child and returns its exit status (or -signal).
template <typename Body>
int in_child(Body body);

pid_t fork_child();
int wait_child(pid_t pid);

template <typename Body>
int in_child(Body body) {
  const pid_t pid = fork_child();
  if (pid == 0) {
    body();
    std::_Exit(0);
  }
  return wait_child(pid);
}

}  // namespace ombrel::data::testing
