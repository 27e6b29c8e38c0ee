// Windows: the walk checks each component's own status (no reparse point is
// followed), and links are not made at all: an installer archive needs none.
#include "platform/folder_writer.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/files.h"

namespace ombrel::platform {
namespace {

// Rebuilds the first count components with forward slashes for messages: parts {a, b, c} with
// count 2 give a/b.
std::string joined(std::span<const std::string> parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Each component is read as UTF-8, so names outside the ANSI code page keep their characters.
std::filesystem::path part_path(const std::string& part) { return std::filesystem::u8path(part); }

}  // namespace

std::expected<FolderWriter, std::string> FolderWriter::open(const std::filesystem::path& root) {
  std::error_code ec;
  // A missing root or a non-folder leaves ec clear, so the fixed code 3 is reported then.
  if (!std::filesystem::is_directory(root, ec)) return std::unexpected(system_error_text(ec ? ec.value() : 3));
  return FolderWriter(UniqueFd(), root);
}

std::expected<UniqueFd, std::string> FolderWriter::open_parent(std::span<const std::string> parts) {
  std::filesystem::path at = root_path_;
  // Every component but the last is checked or made: for a/b/c it is a, then a/b. symlink_status
  // looks at the component itself, so a link is refused instead of followed, as is a file in the
  // way.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= part_path(parts[i]);
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(at, ec);
    if (std::filesystem::is_symlink(st) || (std::filesystem::exists(st) && !std::filesystem::is_directory(st))) {
      return std::unexpected("Cannot extract through symlink `" + joined(parts, i + 1) + "`");
    }
    // create_directory returns false without an error when the folder already exists, so only a
    // set ec fails.
    if (!std::filesystem::exists(st) && !std::filesystem::create_directory(at, ec) && ec) {
      return std::unexpected(system_error_text(ec.value()));
    }
  }
  // The descriptor is always empty; the callers below use only success or failure.
  return UniqueFd();
}

std::expected<void, std::string> FolderWriter::make_directory(std::span<const std::string> parts) {
  if (auto parent = open_parent(parts); !parent) return std::unexpected(parent.error());
  std::filesystem::path at = root_path_;
  for (const auto& part : parts) at /= part_path(part);
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(at, ec);
  // The parent walk's check, applied to the last component: an existing folder is accepted, a link
  // or file refused.
  if (std::filesystem::is_symlink(st) || (std::filesystem::exists(st) && !std::filesystem::is_directory(st))) {
    return std::unexpected("Cannot extract through symlink `" + joined(parts, parts.size()) + "`");
  }
  if (!std::filesystem::exists(st) && !std::filesystem::create_directory(at, ec) && ec) {
    return std::unexpected(system_error_text(ec.value()));
  }
  return {};
}

std::expected<UniqueFd, std::string> FolderWriter::create_file(std::span<const std::string> parts,
                                                               bool /*executable*/) {
  if (auto parent = open_parent(parts); !parent) return std::unexpected(parent.error());
  std::filesystem::path at = root_path_;
  for (const auto& part : parts) at /= part_path(part);
  // _O_EXCL fails if anything is already at the path, so no existing file is overwritten;
  // _O_NOINHERIT keeps the descriptor from child processes.
  const int fd = ::_wopen(at.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return std::unexpected(std::string("cannot create the file"));
  return UniqueFd(fd);
}

std::expected<void, std::string> FolderWriter::make_symlink(std::span<const std::string> /*parts*/,
                                                            const std::string& /*target*/) {
  return std::unexpected(std::string("symbolic links are not made on this system"));
}

}  // namespace ombrel::platform
