/*
 * Implements TempDir: a constructor makes a uniquely named folder below a parent through
 * platform::create_unique_directory, and the destructor gives the owner full rights throughout
 * that tree before removing it.
 */
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/unique_dir.h"

namespace ombrel::test {

TempDir::TempDir(std::string_view stem) : TempDir(stem, std::filesystem::temp_directory_path()) {}

TempDir::TempDir(std::string_view stem, const std::filesystem::path& parent) {
  auto made = platform::create_unique_directory(parent, stem, 10);
  if (!made) {
    std::fprintf(stderr, "cannot make a temporary folder: %s\n", made.error().c_str());
    std::abort();
  }
  path_ = *made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back what a test took away, so that everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // nofollow changes a link itself, not whatever it points at, so a link leading outside the
    // folder cannot widen rights elsewhere.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ignored);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // The error-code overloads keep the destructor from throwing; a failed removal leaves the folder
  // behind without a message.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace ombrel::test
