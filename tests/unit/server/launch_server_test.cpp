/*
 * Tests launch_server on Linux with a real node running a small script. The child must get node
 * and server.js as its command line, the server folder as its working directory, and the inherited
 * environment with four variables replaced. Its standard output and error must be appended to the
 * boot log after a SPAWN line, and the running child is inspected through /proc. Failures to start
 * the program, open the log or duplicate its descriptor must return fixed error texts, and
 * stopping the server must also kill a process the script started. Every launch is given the same
 * static ServerProcess as its owner.
 */
#include "server/launch_server.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "server/server_process.h"
#include "test_support.h"

// This process's own environment, read to build the list the child is expected to inherit.
extern char** environ;

namespace ombrel::server {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable for the test. The old value, if any, is kept so the
  // destructor can restore it or unset the name again.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Splits /proc contents on NUL bytes. A trailing NUL ends the last item without adding an empty
// one: "node\0/x/server.js\0" gives two items, while "a\0\0b" keeps its empty middle item.
std::vector<std::string> nul_separated(const std::string& bytes) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    const std::size_t end = bytes.find('\0', begin);
    items.push_back(bytes.substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return items;
}

// `dir` is declared first so it exists when the paths below are built from it. Only the script is
// written here, not the log.
struct Bundle {
  test::TempDir dir;
  std::filesystem::path server_dir = dir.path() / "resources" / "server";
  std::filesystem::path server_js = server_dir / "server.js";
  std::filesystem::path log = dir.path() / "data" / "logs" / "server.log";

  explicit Bundle(const std::string& script) { test::write_text(server_js, script); }
};

// The owner of the children these tests start.
ServerProcess& owner() {
  static ServerProcess instance;
  return instance;
}

// Fills ServerPaths in field order: program, server folder, script, database, and an empty library
// folder.
ServerPaths paths_for(std::filesystem::path node_bin, const Bundle& bundle, std::filesystem::path db_path) {
  return ServerPaths{std::move(node_bin), bundle.server_dir, bundle.server_js, std::move(db_path), {}};
}

// Writes one line to each output stream, then keeps the event loop alive with an idle timer. The
// process and its /proc entries therefore remain until it is terminated.
constexpr const char* kChattyServer =
    "process.stdout.write('OUT: from the child\\n');\n"
    "process.stderr.write('ERR: from the child\\n');\n"
    "setInterval(() => {}, 1000);\n";

TEST(LaunchServer, ChildGetsItsProgramArgumentFolderEnvironmentAndTheLog) {
  Bundle bundle(kChattyServer);
  // This earlier line must survive, showing the log is appended to rather than replaced.
  test::write_text(bundle.log, "BOOT: an earlier line\n");
  // A folder with a space and a non-ASCII file name, which must reach DATABASE_URL byte for byte.
  const auto db_path = bundle.dir.path() / "My Data" / "pörtfolio.db";
  // Inherited values of the four names are replaced, not kept beside them.
  ScopedEnv port("PORT", "9999");
  ScopedEnv node_env("NODE_ENV", "development");
  ScopedEnv hostname("HOSTNAME", nullptr);

  auto child = launch_server(paths_for("node", bundle, db_path), ombrel::log::BootLog(bundle.log), owner());
  ASSERT_TRUE(child.has_value()) << child.error();
  const int pid = child->pid();

  ASSERT_TRUE(test::eventually([&] {
    const auto text = test::slurp(bundle.log);
    return text.find("OUT: from the child") != std::string::npos &&
           text.find("ERR: from the child") != std::string::npos;
  }));
  const auto lines = test::lines_of(test::slurp(bundle.log));
  // Exactly four lines are expected. The child's two lines come from separate streams and may
  // arrive in either order, hence the sort.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "BOOT: an earlier line");
  EXPECT_EQ(lines[1], "SPAWN: starting Next.js server");
  std::vector<std::string> output(lines.begin() + 2, lines.end());
  std::sort(output.begin(), output.end());
  EXPECT_EQ(output, (std::vector<std::string>{"ERR: from the child", "OUT: from the child"}));

  const std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), bundle.server_dir);
  const auto argv = nul_separated(test::slurp(proc + "/cmdline"));
  // /proc cmdline ends in a NUL, so two items means exactly the program and the script.
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(std::filesystem::path(argv[0]).filename(), "node");
  EXPECT_EQ(argv[1], bundle.server_js.native());

  // The expected environment is this process's own, in its order, minus the four names, followed
  // by the four fixed values. An inherited copy of any of them left in the child would break the
  // equality.
  std::vector<std::string> expected;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "PORT" && name != "HOSTNAME" && name != "NODE_ENV" && name != "DATABASE_URL") expected.push_back(entry);
  }
  expected.push_back("PORT=3737");
  expected.push_back("HOSTNAME=127.0.0.1");
  expected.push_back("NODE_ENV=production");
  expected.push_back("DATABASE_URL=file:" + db_path.native());
  EXPECT_EQ(nul_separated(test::slurp(proc + "/environ")), expected);

  child->terminate();
  EXPECT_FALSE(test::process_exists(pid));
}

TEST(LaunchServer, ProgramThatCannotBeStartedFailsWithTheSystemText) {
  test::TempDir empty_path_dir;
  struct Case {
    std::string name;
    std::filesystem::path node_bin;
    std::string path_variable;
    std::string error;
  };
  // Both cases fail in spawn with error 2. The first is a sidecar path that does not exist; the
  // second is the bare name "node" looked up on a PATH holding only an empty folder.
  const std::vector<Case> cases = {
      {"missing sidecar", "/nonexistent/resources/bin/node", "", "spawn node: No such file or directory (os error 2)"},
      {"bare name not on PATH", "node", empty_path_dir.path().native(),
       "spawn node: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle bundle(kChattyServer);
    std::optional<ScopedEnv> path;
    // The optional ScopedEnv lives in the loop body, so PATH is restored at the end of each case.
    if (!c.path_variable.empty()) path.emplace("PATH", c.path_variable.c_str());
    auto child = launch_server(paths_for(c.node_bin, bundle, bundle.dir.path() / "portfolio.db"),
                               ombrel::log::BootLog(bundle.log), owner());
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), c.error);
    // The SPAWN line is written before the start is attempted, so it remains even when the start
    // fails.
    EXPECT_EQ(test::slurp(bundle.log), "SPAWN: starting Next.js server\n");
  }
}

TEST(LaunchServer, LogThatCannotBeOpenedFailsBeforeAnythingStarts) {
  Bundle bundle(kChattyServer);
  // A file stands where a folder must be created, so opening the log under it fails with ENOTDIR.
  test::write_text(bundle.dir.path() / "blocker", "a file where a folder should be");
  const auto log = bundle.dir.path() / "blocker" / "logs" / "server.log";
  auto child =
      launch_server(paths_for("node", bundle, bundle.dir.path() / "portfolio.db"), ombrel::log::BootLog(log), owner());
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "open log: " + platform::system_error_text(ENOTDIR));
}

TEST(LaunchServer, LogHandleThatCannotBeDuplicatedFailsWithCloneLogHandle) {
  Bundle bundle(kChattyServer);
  test::write_text(bundle.log, "");
  // Leave exactly one descriptor free: the log opens, its duplicate cannot.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto child = launch_server(paths_for("node", bundle, bundle.dir.path() / "portfolio.db"),
                             ombrel::log::BootLog(bundle.log), owner());
  ::setrlimit(RLIMIT_NOFILE, &old);
  // The limit was restored right after the call, before any assertion could return early.
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "clone log handle: " + platform::system_error_text(EMFILE));
  // The log stays empty: not even the SPAWN line is written when the duplicate fails.
  EXPECT_EQ(test::slurp(bundle.log), "");
}

TEST(LaunchServer, StoppingTheServerAlsoKillsWhatItStarted) {
  // The script starts a `sleep` helper, prints its id and stays alive. The helper is a child of
  // node, not of this test.
  Bundle bundle(
      "const { spawn } = require('node:child_process');\n"
      "const helper = spawn('sleep', ['300'], { stdio: 'ignore' });\n"
      "console.log('HELPER ' + helper.pid);\n"
      "setInterval(() => {}, 1000);\n");
  auto child = launch_server(paths_for("node", bundle, bundle.dir.path() / "portfolio.db"),
                             ombrel::log::BootLog(bundle.log), owner());
  ASSERT_TRUE(child.has_value()) << child.error();
  const int pid = child->pid();
  int helper = 0;
  ASSERT_TRUE(test::eventually([&] {
    const auto text = test::slurp(bundle.log);
    const auto at = text.find("HELPER ");
    if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
    // 7 is the length of "HELPER ". A full line is required first so that a partly written id is
    // not parsed.
    helper = std::stoi(text.substr(at + 7));
    return true;
  }));
  ASSERT_TRUE(test::process_exists(helper));

  ServerProcess state;
  state.store(std::move(*child));
  state.stop();
  // The kill is sent at once; the reaping follows in the background.
  EXPECT_TRUE(test::eventually([&] { return !test::process_exists(pid); }));
  // The helper is not our child: once killed, whoever adopted it reaps it.
  EXPECT_TRUE(test::eventually([&] {
    // /proc/<pid>/stat reads "pid (name) state ...", so ") Z" marks a zombie awaiting reaping. An
    // empty read means the process is already gone.
    const auto stat = test::slurp("/proc/" + std::to_string(helper) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }));
}

}  // namespace
}  // namespace ombrel::server
