/*
 * Helpers the database tests share: whole files written and read in binary mode, a log split into
 * lines, the sqlite3 command-line tool used as a second reader, and fork and wait wrappers.
 * sqlite_cli builds on write_text and shell_quote, make_database builds on sqlite_cli, and
 * in_child in the header pairs fork_child with wait_child.
 */
#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ombrel::data::testing {

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> log_lines(const std::filesystem::path& log_path) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(log_path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {
// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so a'b becomes 'a'\''b' and the shell sees one word.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}
}  // namespace

std::string sqlite_cli(const std::filesystem::path& db, const std::string& sql) {
  TempDir scratch;
  const auto input = scratch.path() / "input.sql";
  write_text(input, sql);
  // The SQL goes in through a scratch file on standard input rather than on the command line.
  // stderr is merged into the output, so CLI errors show in the returned text and in the failure
  // message.
  const std::string command =
      "sqlite3 -batch " + shell_quote(db.string()) + " < " + shell_quote(input.string()) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed";
    return {};
  }
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << "sqlite3 failed on " << db << ": " << output;
  return output;
}

int open_descriptors_on(const std::filesystem::path& path) {
  int count = 0;
  std::error_code ec;
  const auto target = std::filesystem::weakly_canonical(path, ec);
  // Each entry of /proc/self/fd is a symlink to what that descriptor holds. An error on the folder
  // or on a link only counts nothing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const auto linked = std::filesystem::read_symlink(entry.path(), link_ec);
    if (!link_ec && linked == target) ++count;
  }
  return count;
}

void make_database(const std::filesystem::path& db, std::size_t bytes) {
  std::filesystem::create_directories(db.parent_path());
  sqlite_cli(db, "CREATE TABLE filler(b BLOB); INSERT INTO filler VALUES (randomblob(" + std::to_string(bytes) + "));");
}

pid_t fork_child() {
  // Flushes every stdio stream first, so buffered output is not written a second time by the
  // child.
  std::fflush(nullptr);
  return ::fork();
}

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1000;
  }
  // An exit gives its code and a signal gives its negated number, so a kill gives -SIGKILL. -1000
  // marks a failed wait or any other kind of status.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

}  // namespace ombrel::data::testing
