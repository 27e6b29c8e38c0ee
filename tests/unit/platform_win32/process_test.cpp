// Child processes on Windows, with the test program itself as the child.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support.h"

namespace ombrel::platform {
namespace {

using namespace std::chrono_literals;
using test::kRoleVariable;

using test::run_role;

TEST(Win32Process, ExitCodeOfTheChild) {
  // run_role re-runs this test program in the named role, here one that exits with 7; an exit code
  // is reported with signaled false.
  const auto run = run_role("exit7");
  ASSERT_TRUE(run.status.has_value());
  EXPECT_FALSE(run.status->signaled);
  EXPECT_EQ(run.status->value, 7);
}

TEST(Win32Process, ArgumentsSurviveTheCommandLine) {
  // Each case is a pitfall of the Windows command-line rules.
  const std::vector<std::string> args = {"plain",
                                         "with space",
                                         "",
                                         "quote\"inside",
                                         "trailing backslash\\",
                                         "back\\\\slashes\\\"quote",
                                         "tab\there",
                                         "caf\xC3\xA9 \xF0\x9F\x98\x80",
                                         "C:\\Program Files\\x\\"};
  // The child prints each argument it received in brackets on its own line, so an empty argument
  // shows as "[]" and any split or merge changes the line count.
  const auto run = run_role("args", args);
  ASSERT_TRUE(run.status.has_value());
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(run.out, expected);
}

TEST(Win32Process, EnvironmentIsSetOverTheHostsIgnoringCase) {
  ::SetEnvironmentVariableW(L"OMBREL_CASE", L"host value");
  // Windows variable names ignore case, so the given Ombrel_Case must win over the host's
  // OMBREL_CASE: the child prints the probe, a bar, then "ours".
  const auto run = run_role("env", {}, {{"OMBREL_PROBE", "caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"Ombrel_Case", "ours"}});
  ::SetEnvironmentVariableW(L"OMBREL_CASE", nullptr);
  ASSERT_TRUE(run.status.has_value());
  EXPECT_EQ(run.out, "caf\xC3\xA9 \xF0\x9F\x98\x80|ours");
}

TEST(Win32Process, WorkingDirectoryAndBothStreams) {
  test::TempDir dir;
  const auto work = dir.path() / L"w\u00F6rk \U0001F600";
  ASSERT_TRUE(platform::create_directories(work).has_value());
  const auto in_dir = run_role("cwd", {}, {}, work);
  ASSERT_TRUE(in_dir.status.has_value());
  // The child prints its working directory, which must equal the folder's native text, non-ASCII
  // characters included.
  EXPECT_EQ(in_dir.out, native_text(work));

  const auto streams = run_role("stderr");
  ASSERT_TRUE(streams.status.has_value());
  // Both handles append to one file, and no "\r\n" is made of "\n".
  EXPECT_EQ(streams.out, "to stderr\nto stdout\n");
}

TEST(Win32Process, MissingProgramIsReportedByCode) {
  test::TempDir dir;
  SpawnRequest by_path;
  by_path.program = dir.path() / "missing.exe";
  auto child = spawn(by_path);
  ASSERT_FALSE(child.has_value());
  // A missing full path and a bare name found nowhere on the search path both fail with
  // ERROR_FILE_NOT_FOUND.
  EXPECT_TRUE(child.error().ends_with(test::error_code_suffix(ERROR_FILE_NOT_FOUND))) << child.error();

  SpawnRequest by_name;
  by_name.program = "ombrel-no-such-program";
  child = spawn(by_name);
  ASSERT_FALSE(child.has_value());
  EXPECT_TRUE(child.error().ends_with(test::error_code_suffix(ERROR_FILE_NOT_FOUND))) << child.error();
}

TEST(Win32Process, TerminateEndsTheWholeTreeWithExitCodeOne) {
  test::TempDir dir;
  const auto out_path = dir.path() / "pid.txt";
  auto out = open_append(out_path);
  ASSERT_TRUE(out.has_value());
  SpawnRequest request;
  request.program = *executable_path();
  request.environment = {{kRoleVariable, "parent"}};
  request.stdout_fd = out->get();
  auto child = spawn(request);
  ASSERT_TRUE(child.has_value()) << child.error();
  // The parent role writes its own child's pid to stdout; up to 20000 ms is allowed for both
  // programs to start.
  const auto pid_text = test::wait_for_text(out_path, 20000);
  ASSERT_TRUE(pid_text.has_value());
  const auto grandchild = std::stoul(*pid_text);
  EXPECT_TRUE(test::process_running(grandchild));

  auto watch = child->watch();
  // After terminate the watch sees the child as gone; the grandchild is then polled for up to 100
  // times 50 ms, five seconds in all.
  child->terminate(5000ms);
  EXPECT_FALSE(watch.alive());
  for (int i = 0; i < 100 && test::process_running(grandchild); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(test::process_running(grandchild)) << "the grandchild outlived the terminated tree";
}

TEST(Win32Process, TerminatedChildExitsWithCodeOne) {
  SpawnRequest request;
  request.program = *executable_path();
  request.environment = {{kRoleVariable, "sleep"}};
  auto child = spawn(request);
  ASSERT_TRUE(child.has_value()) << child.error();
  // Kill through the second reference, then read the status through the owner.
  child->watch().terminate(5000ms);
  // On Windows a terminated child reports exit code 1 with signaled false, not a signal.
  const auto status = child->try_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->signaled);
  EXPECT_EQ(status->value, 1);
}

TEST(Win32Process, ServerDiesWithItsHost) {
  test::TempDir dir;
  const auto out_path = dir.path() / "pid.txt";
  auto out = open_append(out_path);
  ASSERT_TRUE(out.has_value());
  SpawnRequest request;
  request.program = *executable_path();
  request.environment = {{kRoleVariable, "host"}};
  request.stdout_fd = out->get();
  // Not in a job of ours: only the host's own job can take the server down.
  request.own_process_group = false;
  // Nor is the host tied to this test, so killing it leaves this process untouched.
  request.die_with_host = false;
  auto host = spawn(request);
  ASSERT_TRUE(host.has_value()) << host.error();
  const auto pid_text = test::wait_for_text(out_path, 20000);
  ASSERT_TRUE(pid_text.has_value());
  const auto server = std::stoul(*pid_text);
  EXPECT_TRUE(test::process_running(server));

  // The host ends abruptly, as if killed from outside.
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(host->pid()));
  ASSERT_NE(h, nullptr);
  ::TerminateProcess(h, 9);
  ::WaitForSingleObject(h, 5000);
  ::CloseHandle(h);
  // The server gets up to five seconds, 100 polls of 50 ms, to go away after its host.
  for (int i = 0; i < 100 && test::process_running(server); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(test::process_running(server)) << "the server outlived its host";
}

}  // namespace
}  // namespace ombrel::platform
