// ZIP extraction into a jail: every input is unpacked into a fresh folder
// "jail" that is alone inside a private parent folder. Whatever the archive
// holds and whether the extraction succeeds, afterwards the parent holds the
// jail and nothing else, no link inside the jail resolves (on the file system,
// link by link) to a place outside it, no device, FIFO or socket was made,
// nothing named by an absolute entry name came into being, and the process's
// working directory is where it was.
#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "temp_folder.h"
#include "update/zip_extract.h"

namespace fs = std::filesystem;
using namespace ombrel;

namespace {

// A bomb among the inputs must not fill the disk: writes past this size fail
// (EFBIG) instead of raising SIGXFSZ. Done at the first input, after the
// fuzzer has installed its own signal handlers.
bool limit_file_size() {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{64 << 20, 64 << 20};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Absolute entry names, with whether each named something before.
std::vector<std::pair<fs::path, bool>> absolute_names(std::string_view bytes) {
  std::vector<std::pair<fs::path, bool>> names;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    for (int n = 0; n < 256 && archive_read_next_header(a, &entry) >= ARCHIVE_WARN; ++n) {
      const char* name = archive_entry_pathname(entry);
      if (name == nullptr || name[0] != '/') continue;
      std::error_code ec;
      const fs::path path = fs::path(name).lexically_normal();
      names.emplace_back(path, fs::symlink_status(path, ec).type() != fs::file_type::not_found);
    }
  }
  archive_read_free(a);
  return names;
}

bool inside(const fs::path& path, const fs::path& root) {
  const auto rel = path.lexically_normal().lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// Where a link leads, following each link of the way as the kernel would,
// including links whose final target does not exist.
fs::path resolve(fs::path path) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(path, ec); ++hops) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = fs::weakly_canonical(target.is_absolute() ? target : path.parent_path() / target, ec);
    if (ec) break;
  }
  return path;
}

// Lets a later removal into folders an entry left without permissions.
void open_up(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool limited = limit_file_size();
  static const fuzz::TempFolder parent("ombrel-fuzz-zip");
  FUZZ_CHECK(limited, "cannot limit the file size");
  const auto bytes = fuzz::as_text(data, size);
  const fs::path root = fs::canonical(parent.path());
  const fs::path jail = root / "jail";
  fs::create_directory(jail);
  fs::permissions(jail, fs::perms::owner_all);
  const auto names = absolute_names(bytes);
  const fs::path cwd = fs::current_path();

  const auto result = update::extract_zip(bytes, jail);
  const std::string outcome = result ? "extracted" : "refused: " + result.error();

  FUZZ_CHECK(fs::current_path() == cwd, "working directory changed to " + fs::current_path().string());
  for (const auto& entry : fs::directory_iterator(root)) {
    FUZZ_CHECK(entry.path() == jail, "written outside the jail: " + entry.path().string() + " (" + outcome + ")");
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(jail, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    FUZZ_CHECK(type == fs::file_type::regular || type == fs::file_type::directory || type == fs::file_type::symlink,
               "special file " + it->path().string() + " (" + outcome + ")");
    if (type == fs::file_type::symlink) {
      const fs::path target = resolve(it->path());
      FUZZ_CHECK(inside(target, jail),
                 "link " + it->path().string() + " leads to " + target.string() + " (" + outcome + ")");
    }
  }
  for (const auto& [path, existed] : names) {
    if (existed) continue;
    FUZZ_CHECK(fs::symlink_status(path, ec).type() == fs::file_type::not_found,
               "absolute entry written: " + path.string() + " (" + outcome + ")");
  }

  open_up(jail);
  fs::remove_all(jail);
  return 0;
}
