#pragma once
// Writing a tree of entries strictly below one folder, by descriptor: every
// step opens the next folder relative to the last without following links,
// so nothing is written through a link, nothing is replaced, and the
// process's working directory is never touched.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace ombrel::platform {

class FolderWriter {
 public:
  // `root` must be an existing folder; its own mode is left as it is.
  static std::expected<FolderWriter, std::string> open(const std::filesystem::path& root);

  // `parts` are the entry's path components below the root, none of them
  // empty, "." or "..". Missing parent folders are made with mode 0755.
  // A component that is a link ends the walk with "Cannot extract through
  // symlink `<path>`".
  std::expected<void, std::string> make_directory(std::span<const std::string> parts);
  // A new file (mode 0755 or 0644, never an existing one), open for writing.
  std::expected<UniqueFd, std::string> create_file(std::span<const std::string> parts, bool executable);
  std::expected<void, std::string> make_symlink(std::span<const std::string> parts, const std::string& target);

 private:
  FolderWriter(UniqueFd root, std::filesystem::path root_path)
      : root_(std::move(root)), root_path_(std::move(root_path)) {}
  // The folder that holds the last component, made where missing.
  std::expected<UniqueFd, std::string> open_parent(std::span<const std::string> parts);

  UniqueFd root_;  // POSIX: everything is reached from this descriptor
  std::filesystem::path root_path_;
};

}  // namespace ombrel::platform
