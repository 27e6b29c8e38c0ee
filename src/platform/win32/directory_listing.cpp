/*
 * Lists a folder's entries one at a time with the Win32 find API. open runs the first search and
 * keeps its result pending; each next call hands out that entry or fetches another, skips "." and
 * "..", and joins the name onto the folder. State's destructor closes the search handle only if
 * one was opened. A search matching no file starts out ended instead of failing.
 */
#include "platform/directory_listing.h"

#include <windows.h>

#include <cwchar>

namespace ombrel::platform {

struct DirectoryListing::State {
  std::filesystem::path folder;
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;  // `data` holds an entry not handed out yet
  bool ended = false;
  ~State() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  }
};

DirectoryListing::DirectoryListing(std::unique_ptr<State> state) : state_(std::move(state)) {}
DirectoryListing::DirectoryListing(DirectoryListing&&) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&&) noexcept = default;
DirectoryListing::~DirectoryListing() = default;

std::expected<DirectoryListing, int> DirectoryListing::open(const std::filesystem::path& folder) {
  auto state = std::make_unique<State>();
  state->folder = folder;
  const std::wstring pattern = (folder / L"*").native();
  state->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->data, FindExSearchNameMatch, nullptr, 0);
  if (state->find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return std::unexpected(static_cast<int>(error));
    state->ended = true;
  } else {
    state->pending = true;
  }
  return DirectoryListing(std::move(state));
}

std::expected<std::optional<std::filesystem::path>, int> DirectoryListing::next() {
  for (;;) {
    if (state_->ended) return std::nullopt;
    // open already read the first entry, so only later calls need FindNextFileW.
    if (!state_->pending) {
      if (!::FindNextFileW(state_->find, &state_->data)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_NO_MORE_FILES) {
          state_->ended = true;
          return std::nullopt;
        }
        return std::unexpected(static_cast<int>(error));
      }
    }
    // Cleared before the dot check, so a skipped entry makes the next turn fetch a new one.
    state_->pending = false;
    const wchar_t* name = state_->data.cFileName;
    if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
    return state_->folder / name;
  }
}

}  // namespace ombrel::platform
