// Only generic POSIX code.
#include "platform/unique_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "platform/files.h"

namespace ombrel::platform {

std::expected<std::filesystem::path, std::string> create_unique_directory(const std::filesystem::path& parent,
                                                                          std::string_view prefix,
                                                                          std::size_t random_chars) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // A taken name is retried; any other error ends the attempt. The bound only
  // guards against a directory that answers EEXIST for every name.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name(prefix);
    for (std::size_t i = 0; i < random_chars; ++i) name.push_back(alphabet[pick(entropy)]);
    std::filesystem::path candidate = parent / name;
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno != EEXIST) return std::unexpected(system_error_text(errno));
  }
  return std::unexpected(system_error_text(EEXIST));
}

}  // namespace ombrel::platform
