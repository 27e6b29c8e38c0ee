// Starting a verified installer: every check before anything is given up, the
// exec reported back, raw POSIX arguments, no shell and no PATH search.
#include "platform/installer_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "install_fixtures.h"
#include "platform/files.h"

namespace ombrel::update {
namespace {

using namespace testing_support;

// Polls up to 500 times at 10 ms, about five seconds, until the file exists and ends in a newline.
// The scripts write to a .tmp file and rename it, so a half-written file is never read.
bool appears(const fs::path& file) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(file) && platform::read_file(file).value_or("").ends_with("\n")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The script prints each argument in brackets. [a b], ["q"] and [] show that every argument
// arrives whole, with its quotes kept and empty ones not dropped. The callback must run exactly
// once on success. The file is made 0664, so start_installer must set the owner execute bit
// itself.
TEST(StartInstaller, RawArgumentsAndTheExecuteBit) {
  TempDir dir;
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  const fs::path out = dir.path() / "args.txt";
  // As a ZIP made on Windows leaves it: no execute bit.
  (void)platform::write_file(folder / "setup.exe", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
                                                       out.string() + ".tmp'; echo >> '" + out.string() +
                                                       ".tmp'; mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  fs::permissions(folder / "setup.exe", fs::perms(0664));
  int given_up = 0;
  auto started =
      platform::start_installer(folder, folder / "setup.exe", {"/P", "a b", "\"q\"", ""}, {}, [&] { ++given_up; });
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(given_up, 1);
  ASSERT_TRUE(appears(out));
  EXPECT_EQ(platform::read_file(out).value_or(""), "[/P][a b][\"q\"][]\n");
  // Only the owner execute bit is compared; the other permission bits are not checked.
  EXPECT_EQ(fs::status(folder / "setup.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// Each case must fail with its exact message and must not call the callback. The cases cover a
// non-native MZ file, a directory, a link as the file, a linked folder on the path, a ".." step
// out of the folder, a relative path, a missing file and a deleted update folder.
TEST(StartInstaller, WhatCanBeCheckedIsCheckedBeforeAnythingIsGivenUp) {
  TempDir dir;
  const fs::path folder = dir.path() / "folder";
  fs::create_directories(folder / "dir.exe");
  (void)platform::write_file(folder / "windows.exe", "MZ\x90\x00 a program for another system");
  (void)platform::write_file(dir.path() / "outside.exe", "#!/bin/sh\n");
  // /bin/sh is runnable, so only the link check can reject this case.
  fs::create_symlink("/bin/sh", folder / "link.exe");
  // "up" leads back to dir, where outside.exe is a real script, so only the link on the path can
  // reject up/outside.exe.
  fs::create_directory_symlink(dir.path(), folder / "up");
  struct Case {
    fs::path folder, program;
    std::string error;
  };
  const Case cases[] = {
      {folder, folder / "windows.exe",
       "the installer `" + (folder / "windows.exe").string() + "` is not a program this system can run"},
      {folder, folder / "dir.exe", "the installer `" + (folder / "dir.exe").string() + "` is not a regular file"},
      {folder, folder / "link.exe", "the installer path passes through a link"},
      {folder, folder / "up" / "outside.exe", "the installer path passes through a link"},
      {folder, folder / ".." / "outside.exe",
       "the installer `" + (folder / ".." / "outside.exe").string() + "` is not inside the update folder"},
      {folder, "setup.exe", "the installer `setup.exe` is not an absolute path"},
      {folder, folder / "missing.exe", "cannot open the installer: " + platform::system_error_text(ENOENT)},
      {dir.path() / "deleted", dir.path() / "deleted" / "setup.exe",
       "cannot open the update folder: " + platform::system_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    int given_up = 0;
    auto started = platform::start_installer(c.folder, c.program, {}, {}, [&] { ++given_up; });
    ASSERT_FALSE(started.has_value()) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
    EXPECT_EQ(given_up, 0) << c.program;
  }
}

// The shebang names a missing interpreter, so every check passes and the callback has already run
// once when the exec fails with ENOENT. That failure still reaches the caller.
TEST(StartInstaller, AFailedExecIsReportedBack) {
  TempDir dir;
  // Passes every check, yet the exec fails: the interpreter does not exist.
  (void)platform::write_file(dir.path() / "setup.exe", "#!/no/such/interpreter\n");
  int given_up = 0;
  auto started = platform::start_installer(dir.path(), dir.path() / "setup.exe", {}, {}, [&] { ++given_up; });
  ASSERT_FALSE(started.has_value());
  // The error is the bare system text, without the prefixes the earlier checks add.
  EXPECT_EQ(started.error(), platform::system_error_text(ENOENT));
  EXPECT_EQ(given_up, 1);
}

}  // namespace
}  // namespace ombrel::update
