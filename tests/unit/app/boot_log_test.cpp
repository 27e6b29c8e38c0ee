/*
 * Tests app::launch_banner and app::log_line: the banner shows whole Unix seconds and zero for any
 * instant before 1970; log_line creates missing parent folders, appends LF-terminated lines, keeps
 * the order of writes made meanwhile through a descriptor from open_boot_log, and does nothing
 * when the file cannot be opened. A local TempDir gives each test its own folder.
 */
#include "app/boot_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace fs = std::filesystem;
using namespace ombrel;

namespace {

struct TempDir {
  // The name joins the gtest random seed with the object's address, so two live objects in one run
  // get different folders.
  fs::path path = fs::temp_directory_path() /
                  ("ombrel-bootlog-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(LaunchBanner, IsLfTextLfWithWholeSecondsAndZeroBefore1970) {
  using namespace std::chrono;
  // The first case sits 999 ms past a whole second and still prints 1734264000, so fractions are
  // dropped, not rounded; the last lies one millisecond before the epoch.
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
  for (const auto& c : cases) EXPECT_EQ(app::launch_banner(c.when), c.expected);
}

TEST(LogLine, CreatesParentsAppendsLinesWithLfOnly) {
  TempDir dir;
  const fs::path log = dir.path / "a" / "logs" / "server.log";
  app::log_line(log, "BOOT: first");
  app::log_line(log, "MIGRATE: second line");
  app::log_line(log, "");
  // The empty line still gets its LF, which gives the final double newline.
  EXPECT_EQ(slurp(log), "BOOT: first\nMIGRATE: second line\n\n");
}

TEST(LogLine, KeepsWhatOthersAppendedMeanwhile) {
  TempDir dir;
  const fs::path log = dir.path / "server.log";
  app::log_line(log, "one");
  {
    // Another writer (the server child) holds its own append descriptor.
    auto other = app::open_boot_log(log);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(platform::write_all(other->get(), "child output\n").has_value());
    app::log_line(log, "two");
    ASSERT_TRUE(platform::write_all(other->get(), "more child output\n").has_value());
  }
  EXPECT_EQ(slurp(log), "one\nchild output\ntwo\nmore child output\n");
}

TEST(LogLine, FailsSilentlyWhenTheFileCannotBeOpened) {
  TempDir dir;
  // A regular file where the logs folder belongs: neither the folder nor the
  // log can be created, for any user.
  std::ofstream(dir.path / "logs") << "occupied";
  const fs::path log = dir.path / "logs" / "server.log";
  app::log_line(log, "lost");
  EXPECT_FALSE(app::open_boot_log(log).has_value());
  EXPECT_EQ(slurp(dir.path / "logs"), "occupied");
}
