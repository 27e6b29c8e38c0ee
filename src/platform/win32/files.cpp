// Only Win32 code. Files are opened with CreateFileW, never the C runtime's
// text mode: no "\r\n" translation reaches what is written.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <vector>

#include "platform/path_text.h"
#include "platform/win32/win32_text.h"

namespace ombrel::platform {
namespace {

using win32::UniqueHandle;

// Reads the thread's last Win32 error, so it must run right after the failing call.
std::unexpected<std::string> last_error() { return std::unexpected(win32::last_error_text()); }

// Shared for reading, writing and deletion, so another process may read,
// append to, rename or delete the file while we hold it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too, which is why the readers below test the
// handle with is_directory and answer a folder with an access-denied text.
UniqueHandle open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return UniqueHandle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Hands the handle to a C runtime descriptor, which then owns it.
std::expected<UniqueFd, std::string> to_fd(UniqueHandle handle, int flags) {
  // On success the descriptor owns the handle and release stops UniqueHandle from closing it
  // again; on failure the handle is still owned here and closed on return.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
  if (fd < 0) return std::unexpected(system_error_text(ERROR_TOO_MANY_OPEN_FILES));
  handle.release();
  return UniqueFd(fd);
}

std::expected<void, std::string> write_handle(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD length, so bytes go out in pieces of at most 1 GiB: 3 GiB takes
    // three calls. A short write leaves the rest for the next pass.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

bool is_directory(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string system_error_text(int error_number) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error_number), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // The system allocates buffer itself, so it is freed with LocalFree; a code with no system text
  // becomes "Unknown error".
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring(L"Unknown error");
  if (buffer != nullptr) ::LocalFree(buffer);
  // Trailing periods, blanks and line breaks are trimmed, so error 5 reads "Access is denied (os
  // error 5)".
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return win32::narrow(text) + " (os error " + std::to_string(error_number) + ")";
}

// Folders count as existing too.
bool exists(const std::filesystem::path& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::expected<std::uint64_t, std::string> copy_file(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  UniqueHandle in = open_handle(from, GENERIC_READ, OPEN_EXISTING);
  if (!in) return last_error();
  if (is_directory(in.get())) return std::unexpected(system_error_text(ERROR_ACCESS_DENIED));
  UniqueHandle out = open_handle(to, GENERIC_WRITE, CREATE_ALWAYS);
  if (!out) return last_error();
  // Copies in 1 MiB blocks; total is the bytes read, which are all written because write_handle
  // returns only once a whole block is out.
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) return last_error();
    if (n == 0) break;
    if (auto written = write_handle(out.get(), std::string_view(buffer.data(), n)); !written) {
      return std::unexpected(written.error());
    }
    total += n;
  }
  // Flush and close are checked here instead of being left to the destructor, so a failure at the
  // end is reported.
  if (!::FlushFileBuffers(out.get())) return last_error();
  if (!::CloseHandle(out.release())) return last_error();
  return total;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  UniqueHandle h = open_handle(path, GENERIC_READ, OPEN_EXISTING);
  if (!h) return last_error();
  if (is_directory(h.get())) return std::unexpected(system_error_text(ERROR_ACCESS_DENIED));
  std::string data;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) return last_error();
    if (n == 0) break;
    data.append(buffer, n);
  }
  return data;
}

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t max_size) {
  UniqueHandle h = open_handle(path, GENERIC_READ, OPEN_EXISTING);
  if (!h) return last_error();
  if (is_directory(h.get())) return std::unexpected(system_error_text(ERROR_ACCESS_DENIED));
  std::string data;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) return last_error();
    if (n == 0) break;
    // Written as a subtraction so it cannot overflow; data never exceeds max_size. With max_size
    // 10000 and 8192 bytes held, a further 4096-byte read fails.
    if (n > max_size - data.size())
      return std::unexpected("file is larger than " + std::to_string(max_size) + " bytes");
    data.append(buffer, n);
  }
  return data;
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto data = read_file(path);
  // A read error passes through unchanged; UTF-8 is checked only once the whole file is in.
  if (!data) return data;
  if (!is_utf8(*data)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return data;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_ALWAYS empties an existing file before anything is written.
  UniqueHandle h = open_handle(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!h) return last_error();
  return write_handle(h.get(), bytes);
}

std::expected<void, std::string> create_directories(const std::filesystem::path& path) {
  // An empty path has nothing to make; it also ends the recursion for a relative path such as a\b,
  // whose last parent is empty.
  if (path.empty()) return {};
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return std::unexpected(system_error_text(ERROR_ALREADY_EXISTS));
  }
  const auto parent = path.parent_path();
  // Parents are made first, recursing until one exists; parent != path stops at a root such as
  // C:\, whose parent is itself.
  if (!parent.empty() && parent != path) {
    if (auto made = platform::create_directories(parent); !made) return made;
  }
  // ERROR_ALREADY_EXISTS is accepted because the folder may appear between the attribute check and
  // this call.
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
  return {};
}

std::expected<UniqueFd, std::string> open_append(const std::filesystem::path& path) {
  // Append access without write access: the system puts every write at the
  // end of the file, whoever else writes to it.
  UniqueHandle h(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return last_error();
  // _O_APPEND makes the C runtime keep writes at the end as well.
  return to_fd(std::move(h), _O_APPEND | _O_BINARY);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  // _get_osfhandle lends the descriptor's handle without taking it over, so nothing is closed
  // here.
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(system_error_text(ERROR_INVALID_HANDLE));
  return write_handle(h, bytes);
}

std::expected<UniqueFd, std::string> duplicate(int fd) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(system_error_text(ERROR_INVALID_HANDLE));
  HANDLE copy = nullptr;
  // The copy is a second, non-inheritable handle with the same access; the new descriptor owns it
  // and closes independently of fd.
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return last_error();
  }
  return to_fd(UniqueHandle(copy), _O_BINARY);
}

}  // namespace ombrel::platform
