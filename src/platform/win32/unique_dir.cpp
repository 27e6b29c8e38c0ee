// Only Win32 code.
#include "platform/unique_dir.h"

#include <random>

#include "platform/files.h"
#include "platform/win32/win32_text.h"

namespace ombrel::platform {

std::expected<std::filesystem::path, std::string> create_unique_directory(const std::filesystem::path& parent,
                                                                          std::string_view prefix,
                                                                          std::size_t random_chars) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // The folder inherits the parent's access list: under the user's own temporary
  // folder that is the user's alone. A taken name is retried; the bound only guards
  // against a folder that answers "exists" for every name.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name(prefix);
    for (std::size_t i = 0; i < random_chars; ++i) name.push_back(alphabet[pick(entropy)]);
    std::filesystem::path candidate = parent / std::filesystem::path(win32::widen(name));
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::unexpected(win32::last_error_text());
  }
  return std::unexpected(system_error_text(ERROR_ALREADY_EXISTS));
}

}  // namespace ombrel::platform
