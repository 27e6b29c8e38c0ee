#pragma once
// A folder read entry by entry, where an entry the system fails to read is
// reported on its own and the listing can go on past it.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

namespace ombrel::platform {

class DirectoryListing {
 public:
  // Opens `folder` for listing; the error is the system error code.
  static std::expected<DirectoryListing, int> open(const std::filesystem::path& folder);

  // The next entry's full path ("." and ".." never appear), std::nullopt after
  // the last one, or the system error code of an entry that could not be read.
  // After an error, calling again moves on to the entries that follow.
  std::expected<std::optional<std::filesystem::path>, int> next();

  DirectoryListing(DirectoryListing&&) noexcept;
  DirectoryListing& operator=(DirectoryListing&&) noexcept;
  ~DirectoryListing();

 private:
  struct State;
  explicit DirectoryListing(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ombrel::platform
