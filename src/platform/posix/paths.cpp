// Only generic POSIX code (and Linux's /proc for the executable's path).
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"

namespace ombrel::platform {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<std::filesystem::path, std::string> user_data_dir() {
  // Only an absolute XDG_DATA_HOME is used; otherwise the folder is ~/.local/share.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  std::string home;
  if (auto h = env("HOME"); h && !h->empty()) {
    home = *h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) return std::unexpected(std::string("no home directory"));
  return std::filesystem::path(home) / ".local" / "share";
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code ec;
  // Linux links this entry to the running executable.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(system_error_text(ec.value()));
  return path;
}

std::expected<std::filesystem::path, std::string> executable_dir() {
  auto path = executable_path();
  if (!path) return path;
  return path->parent_path();
}

// Executables have no suffix here, so the name is the stem itself.
std::string executable_file_name(std::string_view stem) { return std::string(stem); }

std::vector<std::string> process_arguments() {
  // /proc/self/cmdline: the arguments, each ended by NUL.
  auto raw = read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  if (!raw) return args;
  // Example: "prog\0-v\0" yields "prog" and "-v", and the erase below keeps only "-v"; bytes after
  // the last NUL are dropped.
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw->size(); ++i) {
    if ((*raw)[i] == '\0') {
      args.emplace_back(raw->substr(start, i - start));
      start = i + 1;
    }
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  // If the standard lookup fails, /tmp is used.
  if (ec) dir = "/tmp";
  return std::filesystem::absolute(dir, ec);
}

}  // namespace ombrel::platform
