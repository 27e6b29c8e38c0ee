#pragma once
// A private folder below the system temp folder for one fuzzing process,
// removed when the process ends normally.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace ombrel::fuzz {

class TempFolder {
 public:
  explicit TempFolder(const char* prefix) {
    const std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    std::string buffer = pattern;
    if (::mkdtemp(buffer.data()) == nullptr) {
      std::perror(pattern.c_str());
      std::exit(2);
    }
    path_ = buffer;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ombrel::fuzz
