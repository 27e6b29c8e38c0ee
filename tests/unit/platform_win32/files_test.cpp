// Files, folders and path text on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "platform/unique_dir.h"
#include "support.h"

namespace ombrel::platform {
namespace {

// The bytes each unpaired UTF-16 unit must become, one copy per bad unit.
const std::string R = "\xEF\xBF\xBD";

TEST(Win32PathText, UnpairedSurrogatesBecomeReplacementCharacters) {
  // A high unit followed by a low one forms a pair and yields four bytes; a high alone, a low
  // alone or the two in reverse order each yield one R per unit.
  const std::pair<std::wstring, std::string> cases[] = {
      {L"C:\\Users\\ana", "C:\\Users\\ana"},
      {L"caf\u00E9", "caf\xC3\xA9"},
      {std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'},
       "a\xF0\x9F\x98\x80"
       "b"},                                                       // a pair: U+1F600
      {std::wstring{L'a', wchar_t(0xD83D), L'b'}, "a" + R + "b"},  // lone high
      {std::wstring{L'a', wchar_t(0xDE00), L'b'}, "a" + R + "b"},  // lone low
      {std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, R + R},     // reversed pair
      {std::wstring{L'x', wchar_t(0xD83D)}, "x" + R},              // high at the end
  };
  for (const auto& [units, text] : cases) {
    EXPECT_EQ(path_text(std::filesystem::path(units)), text);
    // The path form and the string-view form must give the same text for every case.
    EXPECT_EQ(lossy_utf8(std::wstring_view(units)), text);
  }
}

TEST(Win32PathText, NativeTextRoundTripsWhatUtf8CanCarry) {
  const std::filesystem::path plain(L"C:\\caf\u00E9\\\U0001F600.db");
  EXPECT_EQ(native_text(plain), "C:\\caf\xC3\xA9\\\xF0\x9F\x98\x80.db");
  // A path whose units all form valid UTF-16 converts to UTF-8 and back unchanged.
  EXPECT_EQ(path_from_native_text(native_text(plain)), plain);
  const std::filesystem::path lone(std::wstring{L'C', L':', L'\\', wchar_t(0xD800)});
  // A lone surrogate cannot be written as UTF-8, so it is replaced and the path read back differs
  // from the original.
  EXPECT_NE(path_from_native_text(native_text(lone)), lone);
}

TEST(Win32Files, AppendLandsAtTheEndWithoutLineEndTranslation) {
  test::TempDir dir;
  // The folder name mixes a space and a pair of surrogates, so wide-path handling is exercised on
  // both create and open.
  const auto log = dir.path() / L"logs \U0001F600" / "boot.log";
  ASSERT_TRUE(platform::create_directories(log.parent_path()).has_value());
  auto first = open_append(log);
  // Two handles open on one file each write at the current end, so their writes land in call order
  // instead of overwriting.
  auto second = open_append(log);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_TRUE(write_all(first->get(), "one\n").has_value());
  ASSERT_TRUE(write_all(second->get(), "two\n").has_value());
  // Both "\r\n" and a bare "\n" come back byte for byte: no text-mode translation.
  ASSERT_TRUE(write_all(first->get(), "three\r\n").has_value());
  EXPECT_EQ(read_file(log).value_or(""), "one\ntwo\nthree\r\n");

  // A duplicated handle keeps appending at the end, after everything the other handles wrote.
  auto copy = duplicate(first->get());
  ASSERT_TRUE(copy.has_value()) << copy.error();
  ASSERT_TRUE(write_all(copy->get(), "four\n").has_value());
  EXPECT_EQ(read_file(log).value_or(""), "one\ntwo\nthree\r\nfour\n");
}

TEST(Win32Files, LogStaysUsableWhileOthersHoldOrDeleteIt) {
  test::TempDir dir;
  const auto log = dir.path() / "boot.log";
  // Another holder that shares as the log does: reading, writing and deleting.
  HANDLE other =
      ::CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  auto fd = open_append(log);
  ASSERT_TRUE(fd.has_value()) << fd.error();
  ASSERT_TRUE(write_all(fd->get(), "line\n").has_value());
  EXPECT_EQ(read_file(log).value_or(""), "line\n");
  // Deleting while both are open is allowed by the sharing mode.
  EXPECT_TRUE(::DeleteFileW(log.c_str()));
  ::CloseHandle(other);
}

TEST(Win32Files, LogHeldWithoutSharingIsReportedByCode) {
  test::TempDir dir;
  const auto log = dir.path() / "boot.log";
  HANDLE exclusive =
      ::CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  auto fd = open_append(log);
  ::CloseHandle(exclusive);
  ASSERT_FALSE(fd.has_value());
  // Only the ending is compared, so the check tests the code and not the message text before it.
  EXPECT_TRUE(fd.error().ends_with(test::error_code_suffix(ERROR_SHARING_VIOLATION))) << fd.error();
}

TEST(Win32Files, ReadWriteCopyAndErrors) {
  test::TempDir dir;
  const auto a = dir.path() / L"\u00E4.bin";
  // The length constructor keeps the embedded NUL, giving seven bytes with a "\r\n" and a bare
  // "\n".
  const std::string bytes("a\0b\r\nc\n", 7);
  ASSERT_TRUE(write_file(a, bytes).has_value());
  EXPECT_TRUE(platform::exists(a));
  EXPECT_EQ(read_file(a).value_or(""), bytes);
  const auto copied = platform::copy_file(a, dir.path() / "copy.bin");
  ASSERT_TRUE(copied.has_value()) << copied.error();
  // copy_file returns the number of bytes copied, here 7.
  EXPECT_EQ(*copied, bytes.size());
  EXPECT_EQ(read_file(dir.path() / "copy.bin").value_or(""), bytes);

  auto missing = read_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().ends_with(test::error_code_suffix(ERROR_FILE_NOT_FOUND))) << missing.error();
  EXPECT_FALSE(platform::exists(dir.path() / "missing"));

  ASSERT_TRUE(write_file(dir.path() / "bad.txt", "\xFF").has_value());
  // A lone 0xFF byte fails read_utf8_file with this fixed text rather than a system code.
  EXPECT_EQ(read_utf8_file(dir.path() / "bad.txt").error(), "stream did not contain valid UTF-8");
}

TEST(Win32Paths, KnownFoldersAndEnvironment) {
  auto roaming = user_data_dir();
  ASSERT_TRUE(roaming.has_value()) << roaming.error();
  EXPECT_TRUE(roaming->is_absolute());
  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(exe->extension(), ".exe");
  EXPECT_EQ(*executable_dir(), exe->parent_path());
  EXPECT_TRUE(temp_dir().is_absolute());
  // A bare name gains the ".exe" suffix.
  EXPECT_EQ(executable_file_name("node"), "node.exe");

  ::SetEnvironmentVariableW(L"OMBREL_TEST_VALUE", L"caf\u00E9");
  // The wide value must come back as UTF-8; an empty value reads as an empty string, while a
  // deleted variable reads as nullopt.
  EXPECT_EQ(env("OMBREL_TEST_VALUE"), "caf\xC3\xA9");
  ::SetEnvironmentVariableW(L"OMBREL_TEST_VALUE", L"");
  EXPECT_EQ(env("OMBREL_TEST_VALUE"), "");
  ::SetEnvironmentVariableW(L"OMBREL_TEST_VALUE", nullptr);
  EXPECT_EQ(env("OMBREL_TEST_VALUE"), std::nullopt);
}

TEST(Win32Paths, UniqueFoldersAndThreads) {
  test::TempDir dir;
  auto one = create_unique_directory(dir.path(), "Ombrel-", 6);
  auto two = create_unique_directory(dir.path(), "Ombrel-", 6);
  ASSERT_TRUE(one.has_value() && two.has_value());
  EXPECT_NE(*one, *two);
  // Seven characters of prefix plus six generated ones give a 13-character name.
  EXPECT_EQ(one->filename().native().size(), 13u);
  auto under_file = create_unique_directory(dir.path() / "no-such-parent", "x", 4);
  ASSERT_FALSE(under_file.has_value());
  // A parent folder that does not exist fails with ERROR_PATH_NOT_FOUND.
  EXPECT_TRUE(under_file.error().ends_with(test::error_code_suffix(ERROR_PATH_NOT_FOUND))) << under_file.error();

  int ran = 0;
  // Runs the lambda on a thread with a 256 KiB stack; ran being 1 afterwards shows the call waits
  // for the thread to finish.
  ASSERT_TRUE(run_on_thread(256 * 1024, [&] { ran = 1; }).has_value());
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace ombrel::platform
