#pragma once
// A fresh, private folder for one test, removed with everything in it when
// the test is done (also after the test took permissions away inside it).

#include <filesystem>
#include <string>
#include <string_view>

namespace ombrel::test {

class TempDir {
 public:
  // A new folder below the system's temporary folder, named `stem` plus
  // random characters. Aborts the test program when none can be made.
  explicit TempDir(std::string_view stem = "ombrel-test-");
  // The same below `parent`.
  TempDir(std::string_view stem, const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace ombrel::test
