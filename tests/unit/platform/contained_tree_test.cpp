// A contained child's whole tree ends together: the child, what it forks, and
// what leaves its group and session (setsid after a double fork).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "temp_dir.h"

namespace ombrel::platform {
namespace {

using namespace std::chrono_literals;

// The script variable switches the program into helper mode, and the pids variable names the file
// the script writes into.
constexpr const char* kScriptVariable = "OMBREL_CONTAINED_TEST_SCRIPT";
constexpr const char* kPidsVariable = "OMBREL_CONTAINED_TEST_PIDS";

// A server that forks a worker and one that double-forks a worker out of its
// session; both write every pid they start into the file $PIDS, one a line.
const std::string kForksAWorker = "sleep 300 & echo $! >> \"$PIDS\"; echo $$ >> \"$PIDS\"; wait";
// Records three pids: the sleep started by the setsid'ed shell, which leaves the session, the
// outer shell, and the outer shell's own sleep. kForksAWorker records two, the shell and its
// sleep.
const std::string kDoubleForksWithSetsid =
    "setsid sh -c 'sleep 300 & echo $! >> \"$PIDS\"' & echo $$ >> \"$PIDS\"; sleep 300 & echo $! >> \"$PIDS\"; wait";

// Re-run as a helper, this test program plays a host that starts a contained
// child running $OMBREL_CONTAINED_TEST_SCRIPT and waits to be killed. Runs
// before main, so no test of the helper's own runs.
[[maybe_unused]] const bool kPlayedHost = [] {
  // In an ordinary run the variable is unset and nothing happens. In the helper it starts the
  // contained shell, and the helper exits with 2 if that fails.
  const char* script = std::getenv(kScriptVariable);
  if (script == nullptr) return false;
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", script};
  request.environment = {{"PIDS", std::getenv(kPidsVariable)}};
  request.contain_tree = true;
  auto child = spawn(request);
  if (!child) ::_exit(2);
  child->release();
  // Waits forever, so the host ends only through the SIGKILL the test sends.
  for (;;) ::pause();
}();

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Polls every 10 ms until the deadline and checks once more after it, so a condition met at the
// last moment still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Running: exists and is not a zombie. Zombies adopted by this test process
// (a subreaper) are reaped on the way.
bool running(int pid) {
  // Reaping also removes the /proc entry, so a reaped pid reads as not running.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  const auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself contain ') ', so the last match is taken, and the
  // state letter follows it, as in '12 (sleep) S ...'. A missing file reads as empty and so counts
  // as not running.
  const auto end = stat.rfind(") ");
  return end != std::string::npos && stat.compare(end + 2, 1, "Z") != 0;
}

std::vector<int> pids_in(const std::filesystem::path& file) {
  std::vector<int> pids;
  std::istringstream in(slurp(file));
  // Reads whitespace-separated numbers and stops at the first thing that is not one.
  for (int pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// Waits until `count` pids are recorded and all of them run.
std::vector<int> wait_for_tree(const std::filesystem::path& file, std::size_t count) {
  std::vector<int> pids;
  EXPECT_TRUE(eventually([&] {
    pids = pids_in(file);
    if (pids.size() < count) return false;
    for (int pid : pids) {
      if (!running(pid)) return false;
    }
    return true;
  })) << "recorded: "
      << slurp(file);
  return pids;
}

::testing::AssertionResult all_gone(const std::vector<int>& pids) {
  // Allows 5 s, and on failure names every pid still running.
  if (eventually(
          [&] {
            for (int pid : pids) {
              if (running(pid)) return false;
            }
            return true;
          },
          5000ms)) {
    return ::testing::AssertionSuccess();
  }
  std::string left;
  for (int pid : pids) {
    if (running(pid)) left += " " + std::to_string(pid);
  }
  return ::testing::AssertionFailure() << "still running:" << left;
}

ChildProcess start_contained(const std::string& script, const std::filesystem::path& pids) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", script};
  request.environment = {{"PIDS", pids.native()}};
  request.contain_tree = true;
  auto child = spawn(request);
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

struct Tree {
  std::string name;
  std::string script;
  // How many pid lines the script writes once it is fully started.
  std::size_t processes;
};

const std::vector<Tree> kTrees = {
    {"forks a worker", kForksAWorker, 2},
    {"double-forks with setsid", kDoubleForksWithSetsid, 3},
};

class ContainedTree : public ::testing::Test {
 protected:
  // Whatever escaped would come to this process, where the test can see it.
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  // Turns the subreaper role off and reaps any zombies that are left, so they do not outlive the
  // suite.
  static void TearDownTestSuite() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
};

TEST_F(ContainedTree, KillingTheHostEndsTheWholeTree) {
  for (const auto& tree : kTrees) {
    SCOPED_TRACE(tree.name);
    test::TempDir dir;
    const auto pids_file = dir.path() / "pids";
    SpawnRequest request;
    // Starts this same test program with the script variables set, so it runs as the host from
    // kPlayedHost. SIGKILL gives the host no chance to clean up, yet every recorded pid must end.
    request.program = std::filesystem::read_symlink("/proc/self/exe");
    request.environment = {{kScriptVariable, tree.script}, {kPidsVariable, pids_file.native()}};
    auto host = spawn(request);
    ASSERT_TRUE(host.has_value()) << host.error();
    const auto pids = wait_for_tree(pids_file, tree.processes);
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    EXPECT_TRUE(all_gone(pids));
    ASSERT_TRUE(eventually([&] { return host->try_wait().has_value(); }));
  }
}

TEST_F(ContainedTree, TerminatingTheChildEndsTheWholeTree) {
  for (const auto& tree : kTrees) {
    SCOPED_TRACE(tree.name);
    test::TempDir dir;
    auto child = start_contained(tree.script, dir.path() / "pids");
    const int pid = child.pid();
    const auto pids = wait_for_tree(dir.path() / "pids", tree.processes);
    // The shell writes its own $$, so the pid that pid() returns must be among the recorded ones.
    EXPECT_NE(std::find(pids.begin(), pids.end(), pid), pids.end()) << "pid() is the child's own";
    auto watch = child.watch();
    child.terminate(5000ms);
    // terminate waits up to 5 s. Once it returns, the watch taken before it must report not alive.
    EXPECT_FALSE(watch.alive()) << "the supervisor was not reaped";
    EXPECT_TRUE(all_gone(pids));
  }
}

TEST_F(ContainedTree, AChildThatEndsByItselfTakesWhatItLeftWithItAndItsStatusIsRelayed) {
  struct Case {
    std::string script;
    ExitStatus status;
  };
  // Each script records one worker and then ends, either with an exit code or by signalling
  // itself. That ending must come back as {signaled, value}; for example, kill -TERM $$ comes back
  // as {true, SIGTERM}. The 0.3 s pause lets the setsid'ed shell write its worker's pid first.
  const std::vector<Case> cases = {
      {"sleep 300 & echo $! >> \"$PIDS\"; exit 3", {false, 3}},
      {"setsid sh -c 'sleep 300 & echo $! >> \"$PIDS\"'; sleep 0.3; exit 0", {false, 0}},
      {"sleep 300 & echo $! >> \"$PIDS\"; kill -TERM $$", {true, SIGTERM}},
      {"sleep 300 & echo $! >> \"$PIDS\"; kill -KILL $$", {true, SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    test::TempDir dir;
    auto child = start_contained(c.script, dir.path() / "pids");
    std::optional<ExitStatus> status;
    ASSERT_TRUE(eventually([&] { return (status = child.try_wait()).has_value(); }));
    EXPECT_EQ(status->signaled, c.status.signaled);
    EXPECT_EQ(status->value, c.status.value);
    const auto pids = pids_in(dir.path() / "pids");
    ASSERT_EQ(pids.size(), 1u);
    // Reported only once the tree is gone.
    EXPECT_FALSE(running(pids[0]));
  }
}

TEST_F(ContainedTree, StartFailuresCarryTheSystemText) {
  test::TempDir dir;
  SpawnRequest request;
  request.program = dir.path() / "no-such-program";
  request.contain_tree = true;
  auto missing = spawn(request);
  ASSERT_FALSE(missing.has_value());
  // The error text is the system message followed by the errno in parentheses. A missing working
  // folder fails with the same text as a missing program.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  request.program = "/bin/true";
  request.working_directory = dir.path() / "gone";
  auto no_folder = spawn(request);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
}

TEST_F(ContainedTree, ArgumentsEnvironmentFolderAndOutputReachTheChild) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "work");
  std::ofstream(dir.path() / "out.txt").close();
  // O_APPEND keeps the child's lines at the end of the file. O_CLOEXEC means this descriptor
  // reaches the child only through stdout_fd.
  const int out = ::open((dir.path() / "out.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(out, 0);
  SpawnRequest request;
  request.program = "/bin/sh";
  // With sh -c, the word after the script becomes $0, so the child prints zero|an argument|<work
  // folder>|value. ls then lists the child's descriptors, where 3 is the one ls opens to read
  // /proc/self/fd.
  request.arguments = {"-c", "echo \"$0|$1|$(pwd)|$OMBREL_X\"; ls /proc/self/fd", "zero", "an argument"};
  request.working_directory = dir.path() / "work";
  request.environment = {{"OMBREL_X", "value"}};
  request.stdout_fd = out;
  request.contain_tree = true;
  auto child = spawn(request);
  ::close(out);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(eventually([&] { return child->try_wait().has_value(); }));
  // Only the standard descriptors and ls's own reach the child's program.
  EXPECT_EQ(slurp(dir.path() / "out.txt"),
            "zero|an argument|" + (dir.path() / "work").native() + "|value\n0\n1\n2\n3\n");
}

}  // namespace
}  // namespace ombrel::platform
