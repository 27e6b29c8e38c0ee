// Starting an installer the host does not own, and ending the host at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/open.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace ombrel::platform {
namespace {

using TempDir = ombrel::test::TempDir;

std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return read_file(path).value_or("");
}

TEST(StartDetached, RunsTheProgramOutsideTheHost) {
  TempDir dir;
  const fs::path script = dir.path() / "record.sh";
  const fs::path out = dir.path() / "out";
  // The program reports its arguments, its session and its open descriptors.
  write_file(script,
             "#!/bin/sh\n"
             "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
             "  echo \"sid $(cut -d' ' -f6 /proc/$$/stat)\"\n"
             "  echo \"fds $(ls /proc/$$/fd | tr '\\n' ' ')\"; } > '" +
                 out.string() +
                 ".tmp'\n"
                 "mv '" +
                 out.string() + ".tmp' '" + out.string() + "'\n");
  fs::permissions(script, fs::perms(0755));
  // A descriptor the host leaves inheritable must not reach the installer.
  // (A high number, clear of the descriptors the shell uses itself.)
  const int opened = ::open("/dev/null", O_RDONLY);
  const int leaked = ::fcntl(opened, F_DUPFD, 47);
  ::close(opened);
  ASSERT_GE(leaked, 47);

  auto started = start_detached(script, {"/P", "\"a b\"", "", "x\\y"});
  ::close(leaked);
  ASSERT_TRUE(started) << started.error();

  const std::string report = wait_for_file(out);
  EXPECT_EQ(report.substr(0, report.find("sid")), "[/P]\n[\"a b\"]\n[]\n[x\\y]\n");
  const auto sid_at = report.find("sid ") + 4;
  EXPECT_NE(std::stol(report.substr(sid_at)), static_cast<long>(::getsid(0)));
  const auto fds = report.substr(report.find("fds "));
  EXPECT_EQ(fds.find(" " + std::to_string(leaked) + " "), std::string::npos) << fds;
  // Not the host's child: nothing is left for the host to reap.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

TEST(StartDetached, AProgramThatCannotRunIsNotReported) {
  TempDir dir;
  EXPECT_TRUE(start_detached(dir.path() / "missing-installer.exe", {"/P"}));
  EXPECT_TRUE(start_detached("msiexec.exe", {"/i", "x.msi"}));
}

TEST(ExitNow, EndsWithoutExitHandlers) {
  TempDir dir;
  const fs::path marker = dir.path() / "atexit-ran";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static std::string marker_path = marker.string();
    std::atexit([] { (void)write_file(marker_path, "ran"); });
    exit_now(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace ombrel::platform
