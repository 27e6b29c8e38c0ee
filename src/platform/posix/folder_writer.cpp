/*
 * open keeps a descriptor to the root. Each entry call walks down from a duplicate of it with
 * openat and O_NOFOLLOW, making missing folders with mkdirat, then acts on the last component
 * relative to the folder reached. Failures come back as system error text, or as the symlink
 * message when ELOOP or ENOTDIR stops the walk.
 */
#include "platform/folder_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace ombrel::platform {
namespace {

// Joins the first `count` parts with '/' for messages; {a,b,c} with count 2 gives "a/b".
std::string joined(std::span<const std::string> parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Opens the folder `name` below `dir` without following a link.
UniqueFd open_folder(int dir, const std::string& name) {
  return UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string walk_error(std::span<const std::string> parts, std::size_t upto, int error) {
  // O_NOFOLLOW with O_DIRECTORY reports a link as ELOOP or ENOTDIR.
  if (error == ELOOP || error == ENOTDIR) return "Cannot extract through symlink `" + joined(parts, upto) + "`";
  return system_error_text(error);
}

}  // namespace

std::expected<FolderWriter, std::string> FolderWriter::open(const std::filesystem::path& root) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(system_error_text(errno));
  return FolderWriter(std::move(fd), root);
}

std::expected<UniqueFd, std::string> FolderWriter::open_parent(std::span<const std::string> parts) {
  // Walks from a duplicate so that moving down never closes root_, which later entries still need.
  UniqueFd current(::dup(root_.get()));
  if (!current) return std::unexpected(system_error_text(errno));
  // dup does not copy close-on-exec, so it is set on the new descriptor here.
  if (::fcntl(current.get(), F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  // Only the components before the last are walked; with a single part the root's duplicate is
  // returned.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next = open_folder(current.get(), parts[i]);
    if (!next && errno == ENOENT) {
      // EEXIST means an entry appeared between the failed open and mkdirat. The reopen below then
      // decides whether it is a folder.
      if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(system_error_text(errno));
      }
      next = open_folder(current.get(), parts[i]);
    }
    // upto is i + 1, so the message names the path up to and including the failing component.
    if (!next) return std::unexpected(walk_error(parts, i + 1, errno));
    current = std::move(next);
  }
  return current;
}

std::expected<void, std::string> FolderWriter::make_directory(std::span<const std::string> parts) {
  auto parent = open_parent(parts);
  if (!parent) return std::unexpected(parent.error());
  // mkdirat does not follow a link in the last component, so an existing link gives EEXIST and is
  // checked below.
  if (::mkdirat(parent->get(), parts.back().c_str(), 0755) == 0) return {};
  if (errno != EEXIST) return std::unexpected(system_error_text(errno));
  // Already there (named by an earlier entry's path): it must be a folder, not a link.
  if (!open_folder(parent->get(), parts.back())) return std::unexpected(walk_error(parts, parts.size(), errno));
  return {};
}

std::expected<UniqueFd, std::string> FolderWriter::create_file(std::span<const std::string> parts, bool executable) {
  auto parent = open_parent(parts);
  if (!parent) return std::unexpected(parent.error());
  // O_CREAT with O_EXCL fails on any existing entry, a dangling link included, so nothing is
  // overwritten or written through.
  UniqueFd fd(::openat(parent->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       executable ? 0755 : 0644));
  if (!fd) return std::unexpected(system_error_text(errno));
  return fd;
}

std::expected<void, std::string> FolderWriter::make_symlink(std::span<const std::string> parts,
                                                            const std::string& target) {
  auto parent = open_parent(parts);
  if (!parent) return std::unexpected(parent.error());
  // symlinkat fails on an existing entry; the target is stored as given, without any check.
  if (::symlinkat(target.c_str(), parent->get(), parts.back().c_str()) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

}  // namespace ombrel::platform
