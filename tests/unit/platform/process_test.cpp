/*
 * Tests the POSIX child-process layer. spawn turns a SpawnRequest into a ChildProcess; try_wait
 * polls for an ExitStatus and keeps it once reaped; terminate, or a ChildWatch taken from the
 * child, kills the child's whole group and reaps it. SetUpTestSuite makes this process a child
 * subreaper, so orphaned grandchildren are re-parented here and reap_adopted can read how they
 * ended. For the host-death test the binary re-runs itself: a static initializer reads the role
 * variable before main and, when it is set, plays the host instead of running tests. Helpers poll
 * with short sleeps, so a stuck child fails a test by timeout instead of hanging it.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "temp_dir.h"

// The process's own environment array, read after the spawn to rebuild the host part of what env
// should print, in the same order.
extern char** environ;

namespace ombrel::platform {
namespace {

using namespace std::chrono_literals;

// Set only in a re-run of this binary; it names the part that run plays.
constexpr const char* kRoleVariable = "OMBREL_PROCESS_TEST_ROLE";
// The played host writes its child's pid to this path.
constexpr const char* kReportVariable = "OMBREL_PROCESS_TEST_REPORT";

// When this test program is re-run as a helper it plays a host that starts a
// child from a thread that ends at once, reports the child's pid and waits to
// be killed. Runs before main, so no test of the helper's own runs.
[[maybe_unused]] const bool kPlayedHost = [] {
  const char* role = std::getenv(kRoleVariable);
  if (role == nullptr) return false;
  // Any role other than host ends the run with status 3, and a failed spawn below ends it with 2,
  // so the two cases get different codes. _exit skips exit handlers and static destructors, which
  // matters because this runs during static initialization.
  if (std::string(role) != "host") ::_exit(3);
  int pid = -1;
  // The spawn happens on a thread that is joined at once, so the thread that asked for the child
  // has ended before the pid is even reported; the test checks that the child outlives it.
  std::thread([&] {
    SpawnRequest request;
    request.program = "sleep";
    request.arguments = {"300"};
    auto child = spawn(request);
    if (child) {
      // The pid is taken before release, because the test needs it after child has gone out of
      // scope.
      pid = child->pid();
      child->release();
    }
  }).join();
  if (pid < 0) ::_exit(2);
  const std::string report = std::getenv(kReportVariable);
  // Written under a .tmp name and then renamed, so a reader polling for the report never sees a
  // half-written number.
  std::ofstream(report + ".tmp") << pid;
  std::filesystem::rename(report + ".tmp", report);
  // pause in a loop keeps the host alive doing nothing until a signal ends it; the test's SIGKILL
  // is what does.
  for (;;) ::pause();
}();

using TempDir = ombrel::test::TempDir;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string rather than an
// error, which callers treat as not ready yet.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Polls every 10 ms until condition holds or limit passes, then tries once more, so a condition
// that turns true right at the deadline still counts. With the 5000 ms default that is about 500
// tries.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A zombie keeps its /proc entry, so this turns false only once the pid has been reaped, not
// merely when it has died.
bool process_exists(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Exists and is not a zombie.
bool running(int pid) {
  const auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the last ") ", since the command name in parentheses may itself
  // contain ") ". An unreadable stat is empty, finds npos and reads as not running.
  const auto end = stat.rfind(") ");
  return end != std::string::npos && stat.compare(end + 2, 1, "Z") != 0;
}

// Runs script under /bin/sh -c; stdout_fd of -1 leaves the request's stdout at that value. A spawn
// failure is reported through EXPECT with the system text.
ChildProcess start_shell(const std::string& script, int stdout_fd = -1) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", script};
  request.stdout_fd = stdout_fd;
  auto child = spawn(request);
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

// Waits for an orphan that this process adopted as subreaper; returns how it ended.
std::optional<ExitStatus> reap_adopted(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    // WNOHANG returns 0 while the orphan still runs; this waitpid only works because the subreaper
    // setting made the pid a child of this process.
    const pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) {
      // A signal death reports the signal number with signaled set, so SIGKILL gives {true, 9}; a
      // normal exit gives {false, code}.
      if (WIFSIGNALED(raw)) return ExitStatus{true, WTERMSIG(raw)};
      return ExitStatus{false, WEXITSTATUS(raw)};
    }
    // At the deadline the orphan is killed and reaped so it does not outlive the test, and nullopt
    // tells the caller it never ended on its own.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
}

class Process : public ::testing::Test {
 protected:
  // Orphaned grandchildren come to this process, so a test can see how they ended.
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

TEST_F(Process, ExitStatusIsReported) {
  struct Case {
    std::string script;
    ExitStatus status;
  };
  // kill -TERM $$ makes the shell signal itself, so that case expects signaled with SIGTERM as
  // value rather than an exit code.
  for (const auto& c : {Case{"exit 7", {false, 7}}, Case{"true", {false, 0}}, Case{"kill -TERM $$", {true, SIGTERM}}}) {
    SCOPED_TRACE(c.script);
    auto child = start_shell(c.script);
    std::optional<ExitStatus> status;
    // The assignment inside the lambda keeps the first status seen, so the checks below read the
    // very status that ended the wait.
    ASSERT_TRUE(eventually([&] { return (status = child.try_wait()).has_value(); }));
    EXPECT_EQ(status->signaled, c.status.signaled);
    EXPECT_EQ(status->value, c.status.value);
    EXPECT_EQ(child.try_wait()->value, c.status.value) << "the status is kept once reaped";
  }
}

TEST_F(Process, EnvironmentIsTheHostsWithTheGivenVariablesAppendedInOrder) {
  TempDir dir;
  ::setenv("OMBREL_TEST_REPLACED", "old", 1);
  auto out = open_append(dir.path() / "env.txt");
  ASSERT_TRUE(out.has_value());
  SpawnRequest request;
  request.program = "env";
  // A value may contain "=" or be empty and must still reach env unchanged, so "new=value" prints
  // as OMBREL_TEST_REPLACED=new=value.
  request.environment = {{"OMBREL_TEST_ZED", "1"}, {"OMBREL_TEST_REPLACED", "new=value"}, {"OMBREL_TEST_EMPTY", ""}};
  request.stdout_fd = out->get();
  auto child = spawn(request);
  ::unsetenv("OMBREL_TEST_REPLACED");
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(eventually([&] { return child->try_wait().has_value(); }));

  std::string expected;
  for (char** e = environ; *e != nullptr; ++e) expected += std::string(*e) + "\n";
  expected += "OMBREL_TEST_ZED=1\nOMBREL_TEST_REPLACED=new=value\nOMBREL_TEST_EMPTY=\n";
  EXPECT_EQ(slurp(dir.path() / "env.txt"), expected);
}

TEST_F(Process, WorkingDirectoryAndBothOutputStreams) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "work");
  auto out = open_append(dir.path() / "out.txt");
  auto err = open_append(dir.path() / "err.txt");
  ASSERT_TRUE(out && err);
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "pwd; echo oops >&2; ls /proc/self/fd"};
  // pwd prints this directory, so the first output line shows the working directory was applied
  // before the program ran.
  request.working_directory = dir.path() / "work";
  request.stdout_fd = out->get();
  request.stderr_fd = err->get();
  auto child = spawn(request);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(eventually([&] { return child->try_wait().has_value(); }));
  // Only the three standard descriptors and ls's own directory handle reach the child's program.
  EXPECT_EQ(slurp(dir.path() / "out.txt"), (dir.path() / "work").native() + "\n0\n1\n2\n3\n");
  EXPECT_EQ(slurp(dir.path() / "err.txt"), "oops\n");
}

TEST_F(Process, StartFailuresCarryTheSystemText) {
  TempDir dir;
  std::ofstream(dir.path() / "not-executable") << "#!/bin/sh\n";
  const std::string empty_path = (dir.path() / "empty").native();
  std::filesystem::create_directories(empty_path);
  struct Case {
    std::string name;
    std::filesystem::path program;
    std::filesystem::path cwd;
    std::string path_variable;
    int error;
  };
  // The bare-name cases point PATH at a directory chosen for the case: an empty directory gives
  // ENOENT, while the directory holding the non-executable file gives EACCES rather than a plain
  // not-found.
  const std::vector<Case> cases = {
      {"missing path", dir.path() / "no-such-program", {}, {}, ENOENT},
      {"bare name not on PATH", "node", {}, empty_path, ENOENT},
      {"not executable", dir.path() / "not-executable", {}, {}, EACCES},
      {"not executable on PATH", "not-executable", {}, dir.path().native(), EACCES},
      {"missing working directory", "/bin/true", dir.path() / "gone", {}, ENOENT},
  };
  const std::string saved_path = std::getenv("PATH");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // PATH is restored right after each spawn, before any assertion can return early out of the
    // loop with the test's PATH still set.
    if (!c.path_variable.empty()) ::setenv("PATH", c.path_variable.c_str(), 1);
    SpawnRequest request;
    request.program = c.program;
    request.working_directory = c.cwd;
    auto child = spawn(request);
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_FALSE(child.has_value());
    // The whole error string must equal system_error_text for the expected errno, so the cause is
    // reported as system text.
    EXPECT_EQ(child.error(), system_error_text(c.error));
  }
}

TEST_F(Process, TerminateKillsTheWholeGroupAndReaps) {
  TempDir dir;
  auto out = open_append(dir.path() / "pid.txt");
  ASSERT_TRUE(out.has_value());
  // The shell backgrounds sleep, prints its pid and waits, so the grandchild is alive and in the
  // shell's group when terminate runs.
  auto child = start_shell("sleep 300 & echo $!; wait", out->get());
  const int pid = child.pid();
  int grandchild = 0;
  ASSERT_TRUE(eventually([&] {
    const auto text = slurp(dir.path() / "pid.txt");
    // Waiting for the newline ensures the whole pid is written before stoi reads it.
    if (text.find('\n') == std::string::npos) return false;
    grandchild = std::stoi(text);
    return true;
  }));
  // After terminate the ChildProcess tests false and the shell's pid is gone from /proc, so
  // terminate also reaps it.
  child.terminate(1000ms);
  EXPECT_FALSE(child);
  EXPECT_FALSE(process_exists(pid)) << "killed but not reaped";
  // The grandchild is adopted by this subreaper once the shell dies; ending by SIGKILL shows the
  // group kill reached it, not just the shell.
  const auto status = reap_adopted(grandchild, 5000ms);
  ASSERT_TRUE(status.has_value()) << "the grandchild outlived the kill";
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->value, SIGKILL);
}

TEST_F(Process, WatchReachesAChildItsOwnerStillHolds) {
  auto child = start_shell("sleep 300");
  // The watch is a second handle that can check and kill the child while child still owns it; the
  // owner's try_wait afterwards still gets the SIGKILL status.
  const ChildWatch watch = child.watch();
  EXPECT_TRUE(watch.alive());
  watch.terminate(1000ms);
  EXPECT_FALSE(watch.alive());
  const auto status = child.try_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->value, SIGKILL);
}

TEST_F(Process, ChildStartedFromAThreadThatEndsKeepsRunning) {
  ChildProcess child;
  // The ChildProcess is made on a thread that then ends; 300 ms gives a child tied to that thread
  // time to die before the check.
  std::thread([&] { child = start_shell("sleep 300"); }).join();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(child.try_wait().has_value()) << "the child died with the thread that asked for it";
  child.terminate(1000ms);
}

TEST_F(Process, ChildDiesWhenItsHostIsKilled) {
  TempDir dir;
  const auto report = dir.path() / "child.pid";
  SpawnRequest request;
  // /proc/self/exe re-runs this same test binary, and the role variable makes its static
  // initializer act as the host.
  request.program = std::filesystem::read_symlink("/proc/self/exe");
  request.environment = {{kRoleVariable, "host"}, {kReportVariable, report.native()}};
  auto host = spawn(request);
  ASSERT_TRUE(host.has_value()) << host.error();
  // Ten seconds, since the helper must start a whole program before it reports.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }, 10000ms));
  const int grandchild = std::stoi(slurp(report));
  // The host's starting thread is long gone; its child must still run.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(running(grandchild));

  // With the host killed, its sleep child is re-parented here; it must end by SIGKILL within five
  // seconds, and the host is then reaped through its own handle.
  ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
  const auto status = reap_adopted(grandchild, 5000ms);
  ASSERT_TRUE(status.has_value()) << "the child outlived its killed host";
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->value, SIGKILL);
  ASSERT_TRUE(eventually([&] { return host->try_wait().has_value(); }));
}

}  // namespace
}  // namespace ombrel::platform
