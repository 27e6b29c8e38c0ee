#include "update/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/folder_writer.h"
#include "platform/path_text.h"

namespace ombrel::update {

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadFree>;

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

}  // namespace

static std::expected<void, std::string> extract_all(std::string_view bytes, const std::filesystem::path& dest,
                                                    const ArchiveLimits& limits) {
  // Everything is written by descriptor below `dest` (never through a link,
  // never with a change of the working directory, which a multi-threaded
  // host must not make); the archive library only reads.
  auto writer = platform::FolderWriter::open(dest);
  if (!writer) return std::unexpected(writer.error());
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(dest, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec.value()));

  ReadArchive reader(archive_read_new());
  if (!reader) return std::unexpected(std::string("out of memory"));
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(archive_message(reader.get(), "cannot open the archive"));
  }

  struct Link {
    std::string name;
    std::filesystem::path path;
  };
  std::vector<Link> links;
  std::vector<char> buffer(std::size_t{1} << 16);
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(archive_message(reader.get(), "damaged archive"));

    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    if (++count > limits.max_entries) {
      return std::unexpected(refused(name, "more than " + std::to_string(limits.max_entries) + " entries"));
    }
    if (auto problem = name_problem(name)) return std::unexpected(refused(name, *problem));
    // "a/./b/" and "a/b" are the same entry; "." and "./" the folder itself.
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= name.size();) {
      const std::size_t end = std::min(name.find('/', at), name.size());
      const std::string part = name.substr(at, end - at);
      if (!part.empty() && part != ".") parts.push_back(part);
      at = end + 1;
    }
    if (parts.size() > limits.max_depth) {
      return std::unexpected(refused(name, "path deeper than " + std::to_string(limits.max_depth) + " levels"));
    }
    if (archive_entry_hardlink(entry) != nullptr) return std::unexpected(refused(name, "hard links are not accepted"));
    const auto type = archive_entry_filetype(entry);
    if (parts.empty()) {
      // The folder keeps its own private mode whatever the archive says.
      if (type == AE_IFDIR) continue;
      return std::unexpected(refused(name, "names the folder itself"));
    }
    std::string where;
    for (const auto& part : parts) where += (where.empty() ? "" : "/") + part;

    if (type == AE_IFDIR) {
      if (auto made = writer->make_directory(parts); !made) return std::unexpected(refused(name, made.error()));
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      const std::string target_text = target != nullptr ? target : "";
      // Judged where the link is made, which is `where`, not the raw name.
      if (auto problem = symlink_problem(where, target_text)) return std::unexpected(refused(name, *problem));
      if (auto made = writer->make_symlink(parts, target_text); !made) {
        return std::unexpected(refused(name, made.error()));
      }
      links.push_back({name, root / platform::path_from_native_text(where)});
    } else if (type == AE_IFREG) {
      // Only the owner's execute bit is taken from the archive.
      const bool executable = (archive_entry_perm(entry) & 0100) != 0;
      auto file = writer->create_file(parts, executable);
      if (!file) return std::unexpected(refused(name, file.error()));
      for (;;) {
        const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) return std::unexpected(archive_message(reader.get(), "damaged archive"));
        total += static_cast<std::uint64_t>(n);
        if (total > limits.max_total_bytes) {
          return std::unexpected(
              refused(name, "more than " + std::to_string(limits.max_total_bytes) + " bytes unpacked in total"));
        }
        if (auto written =
                platform::write_all(file->get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            !written) {
          return std::unexpected(written.error());
        }
      }
    } else {
      return std::unexpected(refused(name, "special files are not accepted"));
    }
  }

  // Each link judged once more as the file system resolves it, now that every
  // entry stands: a chain of links that each look harmless may still lead out.
  for (const auto& link : links) {
    const std::filesystem::path resolved = std::filesystem::canonical(link.path, ec);
    if (ec) return std::unexpected(refused(link.name, "link target does not exist in the archive"));
    const auto relative = resolved.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
      return std::unexpected(refused(link.name, "link target leaves the directory"));
    }
  }
  return {};
}

std::expected<void, std::string> extract_zip(std::string_view bytes, const std::filesystem::path& dest,
                                             const ArchiveLimits& limits) {
  auto extracted = extract_all(bytes, dest, limits);
  if (!extracted) {
    // Nothing of a refused archive stays, not even the entries before the
    // refused one: a link among them could still lead out.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
  return extracted;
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
