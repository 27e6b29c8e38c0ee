// Unpacking installer archives: ordinary ones made by the zip CLI, and crafted
// ones (written with the archive library) that try to leave the folder.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "update/zip_extract.h"

namespace fs = std::filesystem;

namespace ombrel::update {
namespace {

// One member for make_zip to write: `data` is the body of a File, the target of a Symlink and
// ignored for a Dir, while `mode` goes to archive_entry_set_perm and may carry type or special
// bits, as in 040777 or 04755.
struct Entry {
  enum Type { File, Dir, Symlink } type = File;
  std::string name;
  std::string data;  // file content, or the link target
  int mode = 0644;
};

// Writes a ZIP archive entry by entry, names and link targets as given.
std::string make_zip(const fs::path& where, const std::vector<Entry>& entries) {
  // Failures are reported with EXPECT rather than ASSERT because gtest's ASSERT macros can only be
  // used in functions returning void, and this one returns the archive bytes.
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  EXPECT_EQ(archive_write_open_filename(a, where.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A regular file's size must be in the header before its body is written; directories and
        // links get no size and no body.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name;
    // Empty files write no data, so an empty body still yields a valid entry.
    if (e.type == Entry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the ZIP central directory, so the file is only complete, and worth reading
  // back, after this call.
  archive_write_close(a);
  archive_write_free(a);
  auto bytes = platform::read_file(where);
  EXPECT_TRUE(bytes.has_value());
  // On a failed read the EXPECT above has already marked the test failed; the empty string just
  // lets the caller go on.
  return bytes.value_or("");
}

// Each test gets its own fresh folder `root_` from mkdtemp, with an empty `out` folder as `dest_`;
// the whole tree is removed afterwards.
class ZipExtract : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must sit in a writable
    // buffer, hence `tmpl.data()`.
    std::string tmpl = (fs::temp_directory_path() / "zip-extract-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    dest_ = root_ / "out";
    // `dest_` must exist before extraction: MissingTargetFolder shows extract_zip does not create
    // it.
    fs::create_directory(dest_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Every file below the test's folder except those in `dest_` and the archives.
  std::vector<fs::path> strays() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const auto rel = fs::relative(e.path(), root_);
      // The first path component decides the skip: "outside/victim" is kept, while "out/case1/x"
      // and "src/notes.txt" are dropped, as is any path ending in .zip, such as "case0.zip".
      if (*rel.begin() == "out" || rel.extension() == ".zip" || *rel.begin() == "src") continue;
      found.push_back(rel);
    }
    return found;
  }

  fs::path root_;
  fs::path dest_;
};

// Needs the `zip` program on PATH; `-X` leaves out extra file attributes, so only the plain Unix
// mode travels with each entry.
TEST_F(ZipExtract, ArchiveFromZipToolKeepsContentAndExecutableBit) {
  const fs::path src = root_ / "src";
  fs::create_directories(src / "data");
  platform::write_file(src / "setup.exe", "#!/bin/sh\necho hi\n");
  // The tool stores this 0755 mode in the archive, and the exec-bit checks below depend on it.
  fs::permissions(src / "setup.exe", fs::perms(0755));
  platform::write_file(src / "notes.txt", "read me");
  platform::write_file(src / "data" / "x.bin", std::string(100000, 'x'));
  const std::string cmd =
      "cd '" + src.string() + "' && zip -q -r -X '" + (root_ / "a.zip").string() + "' setup.exe notes.txt data";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  auto zip = platform::read_file(root_ / "a.zip");
  ASSERT_TRUE(zip);
  // gtest evaluates the streamed message only when the assertion fails, so the second extract_zip
  // call runs only to print the error.
  ASSERT_TRUE(extract_zip(*zip, dest_)) << extract_zip(*zip, dest_).error();
  EXPECT_EQ(platform::read_file(dest_ / "setup.exe").value_or(""), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(platform::read_file(dest_ / "data" / "x.bin").value_or("").size(), 100000u);
  EXPECT_EQ(fs::status(dest_ / "setup.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::status(dest_ / "notes.txt").permissions() & fs::perms::owner_exec, fs::perms::none);

  // The result is tested twice: the outer value means the search succeeded, and the inner one that
  // an installer was found. setup.exe is a shell script but still counts as Nsis, so the kind
  // follows the name.
  auto found = find_installer_in(dest_);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->first, dest_ / "setup.exe");
  EXPECT_EQ((*found)->second, InstallerKind::Nsis);
}

// The expected installer is taken from the folder's own listing order rather than fixed, because
// directory order depends on the file system. The scan does not descend into subfolders, so
// nested.d/inner.exe can never be the answer.
TEST_F(ZipExtract, InstallerChoiceFollowsDirectoryListing) {
  auto zip = make_zip(root_ / "a.zip", {{Entry::File, "readme.txt", "text"},
                                        {Entry::Dir, "nested.d", ""},
                                        {Entry::File, "nested.d/inner.exe", "MZ"},
                                        {Entry::File, "b.msi", "x"},
                                        {Entry::File, "a.exe", "MZ"},
                                        {Entry::File, "C.EXE", "MZ"}});
  ASSERT_TRUE(extract_zip(zip, dest_));
  // The first installer-named entry as the file system lists the folder.
  std::optional<fs::path> expected;
  for (const auto& e : fs::directory_iterator(dest_)) {
    const auto ext = e.path().extension();
    // The comparison is case-sensitive, so C.EXE is not a candidate here, just as setup.EXE is not
    // in the next test.
    if (ext == ".exe" || ext == ".msi") {
      expected = e.path();
      break;
    }
  }
  auto found = find_installer_in(dest_);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->first, *expected);
  // .msi maps to Msi and .exe to Nsis.
  EXPECT_EQ((*found)->second, expected->extension() == ".msi" ? InstallerKind::Msi : InstallerKind::Nsis);
}

TEST_F(ZipExtract, OnlyTextFileHasNoInstaller) {
  auto zip = make_zip(root_ / "a.zip",
                      {{Entry::File, "readme.txt", "no program here"}, {Entry::File, "setup.EXE", "wrong case"}});
  ASSERT_TRUE(extract_zip(zip, dest_));
  auto found = find_installer_in(dest_);
  ASSERT_TRUE(found);
  // No installer is a success with an empty inner value, not an error.
  EXPECT_FALSE(found->has_value());
}

TEST_F(ZipExtract, RefusesEntriesThatLeaveTheFolder) {
  const fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    // Matched as a substring, so a case may give only the end of the message.
    std::string error;  // part of the refusal
  };
  const std::vector<Case> cases = {
      {"parent entry", {{Entry::File, "../evil.txt", "x"}}, "`../evil.txt`: path contains '..'"},
      {"parent inside the name", {{Entry::File, "a/../../evil.txt", "x"}}, "path contains '..'"},
      {"absolute name", {{Entry::File, (outside / "abs.txt").string(), "x"}}, "path is absolute"},
      // Names that leave the folder on Windows, refused on every system alike.
      {"drive letter", {{Entry::File, "C:/abs.txt", "x"}}, "`C:/abs.txt`: path has a drive letter"},
      {"drive-relative name", {{Entry::File, "c:evil.txt", "x"}}, "path has a drive letter"},
      // The archive reader turns the backslashes of these names into slashes; refused all the same.
      {"backslash parent", {{Entry::File, "..\\evil.txt", "x"}}, "`../evil.txt`: path contains '..'"},
      {"UNC name", {{Entry::File, "\\\\server\\share\\evil.txt", "x"}}, "path is absolute"},
      {"backslash absolute", {{Entry::File, "\\abs.txt", "x"}}, "path is absolute"},
      {"symlink to a drive", {{Entry::Symlink, "link", "C:/Windows"}}, "link target has a drive letter"},
      {"symlink with backslashes", {{Entry::Symlink, "link", "..\\..\\x"}}, "link target contains a backslash"},
      {"symlink to the parent, then a file through it",
       {{Entry::Symlink, "link", ".."}, {Entry::File, "link/evil.txt", "x"}},
       "`link`: link target leaves the directory"},
      {"symlink to an absolute folder, then a file through it",
       {{Entry::Symlink, "link", outside.string()}, {Entry::File, "link/evil.txt", "x"}},
       "link target is absolute"},
      {"symlink whose target climbs out",
       {{Entry::Dir, "d", ""}, {Entry::Symlink, "d/link", "../../outside/evil.txt"}},
       "link target leaves the directory"},
      // Each link alone stays inside, but followed together they lead out; the
      // write through them is what must fail.
      {"chained symlinks",
       {{Entry::Dir, "d", ""},
        {Entry::Symlink, "d/up", ".."},
        {Entry::Symlink, "l1", "d/up/.."},
        {Entry::File, "l1/evil.txt", "x"}},
       "Cannot extract through symlink"},
  };
  // Written once before any case runs; each case then checks it still reads "keep".
  platform::write_file(outside / "victim", "keep");
  int n = 0;
  for (const auto& c : cases) {
    // `n` is incremented here, so case0.zip unpacks into out/case1, case1.zip into out/case2, and
    // so on.
    const fs::path archive_path = root_ / ("case" + std::to_string(n++) + ".zip");
    const fs::path dest = dest_ / ("case" + std::to_string(n));
    fs::create_directory(dest);
    auto zip = make_zip(archive_path, c.entries);
    auto result = extract_zip(zip, dest);
    // EXPECT rather than ASSERT, so one failing case does not hide the rest; error() is read only
    // when there is one.
    EXPECT_FALSE(result.has_value()) << c.what;
    if (!result) {
      EXPECT_NE(result.error().find(c.error), std::string::npos) << c.what << ": " << result.error();
    }
    // strays() lists everything outside `out`, so a file written anywhere else under `root_`, not
    // only in `outside`, fails the case.
    EXPECT_EQ(strays(), (std::vector<fs::path>{"outside", "outside/victim"})) << c.what;
    EXPECT_EQ(platform::read_file(outside / "victim").value_or(""), "keep") << c.what;
  }
}

TEST_F(ZipExtract, KeepsLinksThatStayInside) {
  auto zip = make_zip(root_ / "a.zip", {{Entry::Dir, "lib", ""},
                                        {Entry::File, "lib/v1.txt", "one"},
                                        {Entry::Symlink, "lib/current.txt", "v1.txt"},
                                        {Entry::Symlink, "top.txt", "lib/../lib/v1.txt"}});
  // "lib/../lib/v1.txt" passes through `..` yet ends inside, so it is kept; reading top.txt
  // follows it to "one".
  ASSERT_TRUE(extract_zip(zip, dest_)) << extract_zip(zip, dest_).error();
  EXPECT_TRUE(fs::is_symlink(dest_ / "lib" / "current.txt"));
  EXPECT_EQ(platform::read_file(dest_ / "top.txt").value_or(""), "one");
}

// Messages are compared whole, and each one names the offending entry after "unsafe archive
// entry".
TEST_F(ZipExtract, HostileArchivesAreRefusedWithTheEntryNamed) {
  const fs::path outside = root_ / "outside-secret";
  platform::write_file(outside, "secret");
  std::string deep;
  // 3000 "d/" components, far past the 32-level limit in the expected message.
  for (int i = 0; i < 3000; ++i) deep += "d/";
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    // `{}` keeps the defaults; the designated initializers below change one limit each.
    ArchiveLimits limits;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"link named x/. judged where it is made",
       {{Entry::Dir, "x", ""}, {Entry::Symlink, "x/.", "../outside-secret"}},
       {},
       "unsafe archive entry `x/.`: link target leaves the directory"},
      {"links that each stay inside but lead out together",
       {{Entry::Dir, "deep", ""},
        {Entry::Dir, "deep/dir", ""},
        {Entry::Symlink, "deep/dir/l", "../.."},
        {Entry::Symlink, "x.exe", "deep/dir/l/../../outside-secret"}},
       {},
       "unsafe archive entry `x.exe`: link target leaves the directory"},
      {"a link to nothing",
       {{Entry::Symlink, "x.exe", "missing.exe"}},
       {},
       "unsafe archive entry `x.exe`: link target does not exist in the archive"},
      {"3000 folders deep",
       {{Entry::File, deep + "x.exe", "MZ"}},
       {},
       "unsafe archive entry `" + deep + "x.exe`: path deeper than 32 levels"},
      {"too many entries",
       {{Entry::File, "1", ""}, {Entry::File, "2", ""}, {Entry::File, "3", ""}, {Entry::File, "4", ""}},
       {.max_entries = 3},
       "unsafe archive entry `4`: more than 3 entries"},
      {"too many bytes",
       {{Entry::File, "a", std::string(600, 'a')}, {Entry::File, "b", std::string(600, 'b')}},
       {.max_total_bytes = 1000},
       "unsafe archive entry `b`: more than 1000 bytes unpacked in total"},
      {"the same file twice",
       {{Entry::File, "a.exe", "MZ"}, {Entry::File, "a.exe", "MZ"}},
       {},
       "unsafe archive entry `a.exe`: " + platform::system_error_text(EEXIST)},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dest = dest_ / ("case" + std::to_string(n++));
    fs::create_directory(dest);
    // `n` was already incremented, so hostile1.zip unpacks into out/case0.
    auto zip = make_zip(root_ / ("hostile" + std::to_string(n) + ".zip"), c.entries);
    auto result = extract_zip(zip, dest, c.limits);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(platform::read_file(outside).value_or(""), "secret") << c.what;
  }
  // The default total is 4 << 30 = 4294967296 bytes.
  EXPECT_EQ(ArchiveLimits{}.max_total_bytes, std::uint64_t{4} << 30);
}

TEST_F(ZipExtract, ModesAreMaskedAndTheFolderStaysPrivate) {
  // The expected 0700 must survive even the "./" entry below, whose mode 040777 names the folder
  // itself.
  fs::permissions(dest_, fs::perms(0700));
  auto zip = make_zip(root_ / "a.zip", {{Entry::Dir, "./", "", 040777},
                                        {Entry::Dir, "tools", "", 0777},
                                        {Entry::File, "setup.exe", "MZ", 0777},
                                        {Entry::File, "tools/helper", "x", 04755},
                                        {Entry::File, "windows-made.exe", "MZ", 0664},
                                        {Entry::File, "notes.txt", "x", 0666}});
  ASSERT_TRUE(extract_zip(zip, dest_)) << extract_zip(zip, dest_).error();
  const auto mode = [&](const char* name) { return fs::status(dest_ / name).permissions(); };
  EXPECT_EQ(fs::status(dest_).permissions(), fs::perms(0700));
  // umask can only be read by setting it, so it is set to 0 and restored at once.
  const mode_t umask_bits = ::umask(0);
  ::umask(umask_bits);
  // For example, umask 022 gives mask 0755 and umask 077 gives 0700.
  const auto mask = fs::perms(0777 & ~umask_bits);
  // Worked modes: 0777 becomes 0755 and 04755 loses setuid to 0755; 0664 and 0666 become 0644.
  // Group and other write are dropped, special bits too, and any exec bit leaves 0755.
  EXPECT_EQ(mode("setup.exe"), fs::perms(0755) & mask);
  EXPECT_EQ(mode("tools"), fs::perms(0755) & mask);
  EXPECT_EQ(mode("tools/helper"), fs::perms(0755) & mask);
  EXPECT_EQ(mode("windows-made.exe"), fs::perms(0644) & mask);
  EXPECT_EQ(mode("notes.txt"), fs::perms(0644) & mask);
}

TEST_F(ZipExtract, TheWorkingDirectoryNeverChanges) {
  std::vector<Entry> entries;
  std::string path;
  // Thirty nested levels plus the file name stay within the 32-level limit, and 20000 bytes per
  // file keep each extraction long enough to be watched.
  for (int i = 0; i < 30; ++i) {
    path += "level" + std::to_string(i) + "/";
    entries.push_back({Entry::File, path + "file.txt", std::string(20000, 'x')});
  }
  auto zip = make_zip(root_ / "deep.zip", entries);
  const fs::path before = fs::current_path();
  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  std::atomic<long> looks{0};
  // Polls the working directory while the main thread extracts; any difference from `before`
  // counts as a change.
  std::thread watcher([&] {
    char buffer[4096];
    while (!done) {
      // A failed getcwd also counts as a change.
      if (::getcwd(buffer, sizeof buffer) == nullptr || before != buffer) ++changes;
      ++looks;
    }
  });
  // Five rounds, each into a new folder, give the watcher more time to catch a change.
  for (int round = 0; round < 5; ++round) {
    const fs::path dest = dest_ / ("round" + std::to_string(round));
    fs::create_directory(dest);
    ASSERT_TRUE(extract_zip(zip, dest));
  }
  done = true;
  watcher.join();
  // At least one look proves the watcher ran, so zero changes means something.
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(changes.load(), 0);
  EXPECT_EQ(fs::current_path(), before);
}

TEST_F(ZipExtract, DamagedArchiveGivesTheReadersMessage) {
  auto zip = make_zip(root_ / "a.zip", {{Entry::File, "setup.exe", std::string(5000, 'M')}});
  // Two damaged inputs: a ZIP signature followed by junk, and the first half of a valid archive.
  // Only a non-empty message is required, since its text comes from the archive reader.
  for (const std::string& bad :
       {std::string("PK\x03\x04garbage-after-the-signature", 32), zip.substr(0, zip.size() / 2)}) {
    auto result = extract_zip(bad, dest_);
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().empty());
  }
}

TEST_F(ZipExtract, MissingTargetFolder) {
  auto zip = make_zip(root_ / "a.zip", {{Entry::File, "setup.exe", "MZ"}});
  auto result = extract_zip(zip, root_ / "does-not-exist");
  ASSERT_FALSE(result.has_value());
  // The whole message equals the system text, with no entry-name prefix, because no entry is
  // involved yet.
  EXPECT_EQ(result.error(), platform::system_error_text(ENOENT));
}

}  // namespace
}  // namespace ombrel::update
