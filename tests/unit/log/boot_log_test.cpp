/*
 * Checks the boot log. The launch banner must have the right text for a given instant. BootLog's
 * log_line must create missing folders, end each line with a single LF, keep what is written
 * meanwhile through another descriptor from open_boot_log, and do nothing when the file cannot be
 * opened.
 */
#include "log/boot_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace ombrel;

namespace {

using ombrel::test::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(LaunchBanner, IsLfTextLfWithWholeSecondsAndZeroBefore1970) {
  using namespace std::chrono;
  // Times are cut to whole seconds, so 1734264000 s plus 999 ms prints 1734264000. Any instant
  // before the epoch, even one millisecond before, prints 0.
  const struct {
    system_clock::time_point when;
    const char* expected;
  } cases[] = {
      {system_clock::time_point(seconds(1734264000)) + milliseconds(999),
       "\n=== Ombrel launch at unix ts 1734264000 ===\n"},
      {system_clock::time_point(seconds(0)), "\n=== Ombrel launch at unix ts 0 ===\n"},
      {system_clock::time_point(seconds(-86400)), "\n=== Ombrel launch at unix ts 0 ===\n"},
      {system_clock::time_point(milliseconds(-1)), "\n=== Ombrel launch at unix ts 0 ===\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::launch_banner(c.when), c.expected);
}

TEST(LogLine, CreatesParentsAppendsLinesWithLfOnly) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "logs" / "server.log";
  const log::BootLog log(path);
  log.log_line("BOOT: first");
  log.log_line("MIGRATE: second line");
  log.log_line("");
  EXPECT_EQ(slurp(path), "BOOT: first\nMIGRATE: second line\n\n");
}

TEST(LogLine, KeepsWhatOthersAppendedMeanwhile) {
  TempDir dir;
  const fs::path path = dir.path() / "server.log";
  const log::BootLog log(path);
  log.log_line("one");
  {
    // Another writer (the server child) holds its own append descriptor.
    auto other = log.open_boot_log();
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(platform::write_all(other->get(), "child output\n").has_value());
    // This line is written between the other descriptor's two writes and lands between them in the
    // file, so log_line appends rather than writing at an offset of its own.
    log.log_line("two");
    ASSERT_TRUE(platform::write_all(other->get(), "more child output\n").has_value());
  }
  EXPECT_EQ(slurp(path), "one\nchild output\ntwo\nmore child output\n");
}

TEST(LogLine, FailsSilentlyWhenTheFileCannotBeOpened) {
  TempDir dir;
  // A regular file where the logs folder belongs: neither the folder nor the
  // log can be created, for any user.
  std::ofstream(dir.path() / "logs") << "occupied";
  const log::BootLog log(dir.path() / "logs" / "server.log");
  // This call must neither throw nor change the file that is in the way. Only the checks below
  // show that the line was dropped.
  log.log_line("lost");
  EXPECT_FALSE(log.open_boot_log().has_value());
  EXPECT_EQ(slurp(dir.path() / "logs"), "occupied");
}
