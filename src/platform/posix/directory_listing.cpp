/*
 * Lists a folder through opendir and readdir. State owns the folder path and the DIR stream, and
 * closes the stream when the listing is destroyed. next reads until it meets an entry other than
 * "." or "..", then joins that name to the folder.
 */
#include "platform/directory_listing.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace ombrel::platform {

struct DirectoryListing::State {
  std::filesystem::path folder;
  DIR* dir = nullptr;
  ~State() {
    if (dir) ::closedir(dir);
  }
};

DirectoryListing::DirectoryListing(std::unique_ptr<State> state) : state_(std::move(state)) {}
DirectoryListing::DirectoryListing(DirectoryListing&&) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&&) noexcept = default;
DirectoryListing::~DirectoryListing() = default;

std::expected<DirectoryListing, int> DirectoryListing::open(const std::filesystem::path& folder) {
  auto state = std::make_unique<State>();
  state->folder = folder;
  state->dir = ::opendir(folder.c_str());
  // opendir sets errno on failure, and a listing with a null stream is never returned.
  if (!state->dir) return std::unexpected(errno);
  return DirectoryListing(std::move(state));
}

std::expected<std::optional<std::filesystem::path>, int> DirectoryListing::next() {
  for (;;) {
    // readdir reports the end and a failure alike with a null entry; only
    // errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(state_->dir);
    if (!entry) {
      if (errno != 0) return std::unexpected(errno);
      return std::nullopt;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // The folder is joined as given to open, so a relative folder yields relative paths.
    return state_->folder / entry->d_name;
  }
}

}  // namespace ombrel::platform
