// The product logic on Windows paths: archives with Windows names, a SQLite
// file under a non-BMP folder name, and the server started with the test
// program playing Node.js, its output appended to the shared log.
#include <windows.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <thread>

#include "data/sqlite_connection.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "server/launch_server.h"
#include "support.h"
#include "update/zip_extract.h"

namespace ombrel {
namespace {

using namespace std::chrono_literals;

// Builds a ZIP archive in memory with each name as a regular file of mode 0644 holding its data,
// and returns only the bytes written. libarchive fills the 64 KiB buffer and reports the filled
// length in `used`, which the final resize keeps. Names pass through unchanged, so the tests can
// put names the extractor must refuse into the archive.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out(1 << 16, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK);
  for (const auto& [name, data] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << name;
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

TEST(Win32Zip, RefusesNamesThatLeaveTheFolderOnWindows) {
  platform::test::TempDir dir;
  const auto dest = dir.path() / "dest";
  ASSERT_TRUE(platform::create_directories(dest).has_value());
  // An absolute native path under the temporary folder, so the entry name starts with a drive
  // letter and points outside `dest`.
  const std::string outside = platform::native_text(dir.path() / "abs.txt");
  const std::pair<std::string, std::string> cases[] = {
      {outside, "path has a drive letter"},
      {"C:/abs.txt", "path has a drive letter"},
      // libarchive's Windows build reads a backslash in a ZIP name as a
      // folder separator, so these are judged in their slash form.
      {"..\\evil.txt", "path contains '..'"},
      {"\\\\server\\share\\evil.txt", "path is absolute"},
      {"//server/share/evil.txt", "path is absolute"},
      {"../evil.txt", "path contains '..'"},
  };
  // Each case is a one-entry archive. Extraction must fail, and its error must contain the
  // expected reason, so a refusal for some other reason does not pass.
  for (const auto& [name, reason] : cases) {
    auto result = update::extract_zip(zip_of({{name, "x"}}), dest);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_NE(result.error().find(reason), std::string::npos) << name << ": " << result.error();
  }
  // Nothing was written beside `dest` or into it, so each refusal came before any file was
  // created.
  EXPECT_FALSE(platform::exists(dir.path() / "abs.txt"));
  EXPECT_FALSE(platform::exists(dir.path() / "evil.txt"));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(dest, ec));
}

TEST(Win32Zip, ExtractsAndFindsTheInstallerUnderAUnicodeFolder) {
  platform::test::TempDir dir;
  // A folder name with an accented letter and a character outside the Basic Multilingual Plane,
  // which UTF-16 stores as a surrogate pair.
  const auto dest = dir.path() / L"d\u00E9st \U0001F600";
  ASSERT_TRUE(platform::create_directories(dest).has_value());
  auto result = update::extract_zip(zip_of({{"notes.txt", "n"}, {"sub/setup.exe", "MZ"}, {"setup.exe", "MZ"}}), dest);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(platform::read_file(dest / "sub" / "setup.exe").value_or(""), "MZ");
  // Both `setup.exe` and `sub/setup.exe` exist, and the expected one is at the top of the folder.
  // The result is an expected holding an optional, so both layers are checked before `first`, the
  // path, is read.
  auto found = update::find_installer_in(dest);
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->first, dest / "setup.exe");
}

TEST(Win32Sqlite, OpensUnderNonBmpNamesAndRefusesLoneSurrogates) {
  platform::test::TempDir dir;
  const auto folder = dir.path() / L"\U0001F4C8 caf\u00E9";
  ASSERT_TRUE(platform::create_directories(folder).has_value());
  {
    // The connection lives only inside this block, so it is closed before the file's existence is
    // checked.
    auto db = data::Connection::open(folder / "portfolio.db", 1000);
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(db->execute_script("CREATE TABLE t(x); INSERT INTO t VALUES ('ok');").has_value());
  }
  // The very file asked for, not one under a mangled name.
  EXPECT_TRUE(platform::exists(folder / "portfolio.db"));

  // 0xD800 is a high surrogate with no low surrogate after it, so this name has no UTF-8 form.
  // Opening must fail and name the path in the error.
  const std::filesystem::path lone = dir.path() / std::wstring{L'a', wchar_t(0xD800), L'.', L'd', L'b'};
  auto refused = data::Connection::open(lone, 1000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "path is not valid UTF-8: " + platform::path_text(lone));
}

TEST(Win32Server, LaunchAppendsTheServersOutputToTheLog) {
  platform::test::TempDir dir;
  const auto server_dir = dir.path() / L"server \u00E9";
  ASSERT_TRUE(platform::create_directories(server_dir).has_value());
  const auto log = dir.path() / "logs" / "boot.log";
  const auto db = dir.path() / L"\U0001F4C8" / "portfolio.db";
  // The test program stands in for Node.js: it prints its arguments and the
  // server's variables, which land in the log.
  ::SetEnvironmentVariableW(L"OMBREL_WIN32_TEST_ROLE", L"server");
  server::ServerProcess owner;
  // The test program itself is given as the Node.js binary. It inherits the role variable set
  // above, so it plays the server and prints its arguments, folder and variables.
  const server::ServerPaths paths{.node_bin = *platform::executable_path(),
                                  .server_dir = server_dir,
                                  .server_js = server_dir / "server.js",
                                  .db_path = db,
                                  .lib_dir = {}};
  auto child = server::launch_server(paths, log::BootLog(log), owner);
  ::SetEnvironmentVariableW(L"OMBREL_WIN32_TEST_ROLE", nullptr);
  ASSERT_TRUE(child.has_value()) << child.error();
  std::string text;
  // Polls the log every 50 ms, up to 400 times (20 s), until the child's line ending in END has
  // been appended.
  for (int i = 0; i < 400 && text.find("END") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    text = platform::read_file(log).value_or("");
  }
  EXPECT_NE(text.find("SPAWN: starting Next.js server\n"), std::string::npos) << text;
  // The child prints each argument in brackets, so only `server.js` may be passed. The four
  // variables must carry fixed values, with DATABASE_URL built from `file:` and the native
  // database path.
  const std::string expected = "[" + platform::native_text(server_dir / "server.js") +
                               "] cwd=" + platform::native_text(server_dir) + " PORT=3737 HOSTNAME=127.0.0.1" +
                               " NODE_ENV=production DATABASE_URL=file:" + platform::native_text(db) + " END";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // The child writes bare "\n", so no carriage return in the log shows that nothing on the way
  // translates line endings.
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace ombrel
