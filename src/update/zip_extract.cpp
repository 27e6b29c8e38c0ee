#include "update/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <cctype>
#include <memory>

#include "platform/files.h"
#include "platform/path_text.h"

namespace ombrel::update {

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadFree>;
using WriteArchive = std::unique_ptr<archive, WriteFree>;

std::string archive_message(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string(fallback);
}

std::string refused(std::string_view name, std::string_view reason) {
  return "unsafe archive entry `" + std::string(name) + "`: " + std::string(reason);
}

// A relative name that stays below the extraction directory: no leading "/",
// no ".." component. The library checks the same again while writing; this
// check also covers link targets, which it does not look at.
// Windows forms count everywhere: the library's own absolute-path check does
// nothing in its Windows writer, and "C:x", "\\server\share" or "..\x" would
// leave the folder there.
std::optional<std::string> windows_form_problem(std::string_view name) {
  if (name.find('\\') != std::string_view::npos) return "path contains a backslash";
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return "path has a drive letter";
  }
  return std::nullopt;
}

std::optional<std::string> name_problem(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name.front() == '/') return "path is absolute";
  if (auto problem = windows_form_problem(name)) return problem;
  for (const auto& part : std::filesystem::path(name)) {
    if (part == "..") return "path contains '..'";
  }
  return std::nullopt;
}

// A symbolic link may point anywhere below the extraction directory, given
// relative to the folder that holds it.
std::optional<std::string> symlink_problem(std::string_view name, std::string_view target) {
  if (target.empty()) return "link target is empty";
  if (target.front() == '/') return "link target is absolute";
  if (auto problem = windows_form_problem(target)) return "link target " + problem->substr(5);
  auto resolved = (std::filesystem::path(name).parent_path() / std::filesystem::path(target)).lexically_normal();
  auto first = resolved.begin();
  if (first != resolved.end() && *first == "..") return "link target leaves the directory";
  return std::nullopt;
}

// The output path in the form of this OS's paths (UTF-16 on Windows).
[[maybe_unused]] void set_pathname(archive_entry* entry, const char* path) { archive_entry_copy_pathname(entry, path); }
[[maybe_unused]] void set_pathname(archive_entry* entry, const wchar_t* path) {
  archive_entry_copy_pathname_w(entry, path);
}

}  // namespace

std::expected<void, std::string> extract_zip(std::string_view bytes, const std::filesystem::path& dest) {
  // The library checks every component of the full output path for links,
  // so the directory itself must be given without any.
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(dest, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec.value()));

  ReadArchive reader(archive_read_new());
  WriteArchive writer(archive_write_disk_new());
  if (!reader || !writer) return std::unexpected(std::string("out of memory"));
  archive_read_support_format_zip(reader.get());

  // Entry names are rewritten to absolute paths below `root` (the library
  // resolves relative names against the process's working directory, which a
  // multi-threaded host must not change), so absolute entry names are refused
  // by the check above instead of by the library's absolute-path flag.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(archive_message(reader.get(), "cannot open the archive"));
  }

  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(archive_message(reader.get(), "damaged archive"));

    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    if (auto problem = name_problem(name)) return std::unexpected(refused(name, *problem));

    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (auto problem = symlink_problem(name, target != nullptr ? target : "")) {
        return std::unexpected(refused(name, *problem));
      }
    }
    set_pathname(entry, (root / platform::path_from_native_text(name)).c_str());
    // Never set-id bits on anything taken from a download.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    r = archive_write_header(writer.get(), entry);
    if (r < ARCHIVE_WARN) return std::unexpected(archive_message(writer.get(), "cannot write an entry"));
    // Sizes in the local headers may be unknown (streamed archives), so the
    // data is read until the reader says the entry has ended.
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      r = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return std::unexpected(archive_message(reader.get(), "damaged archive"));
      if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
        return std::unexpected(archive_message(writer.get(), "cannot write an entry"));
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return std::unexpected(archive_message(writer.get(), "cannot write an entry"));
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return std::unexpected(archive_message(writer.get(), "cannot finish the extraction"));
  }
  return {};
}

std::expected<std::optional<std::pair<std::filesystem::path, InstallerKind>>, std::string> find_installer_in(
    const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec.value()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (auto kind = installer_kind_from_extension(it->path().filename())) {
      return std::pair{it->path(), *kind};
    }
  }
  if (ec) return std::unexpected(platform::system_error_text(ec.value()));
  return std::nullopt;
}

}  // namespace ombrel::update
