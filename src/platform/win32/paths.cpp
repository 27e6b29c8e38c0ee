// Only Win32 code.
#include "platform/paths.h"

// windows.h (through win32_text.h) first: the shell headers need its declarations.
#include "platform/win32/win32_text.h"

#include <shellapi.h>
#include <shlobj.h>

#include "platform/files.h"

namespace ombrel::platform {

std::optional<std::string> env(const char* name) {
  const std::wstring wide_name = win32::widen(name);
  // The first call asks for the size, which counts the terminating NUL.
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    // Set but empty also reports 0; only ERROR_ENVVAR_NOT_FOUND means unset.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  // The second call returns the length without the NUL, so resize trims it: for "abc" size is 4
  // and length 3.
  value.resize(length);
  return win32::narrow(value);
}

std::expected<std::filesystem::path, std::string> user_data_dir() {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  struct Free {
    PWSTR p;
    ~Free() { ::CoTaskMemFree(p); }
  } owner{raw};
  // owner frees raw on every return, failure included; HRESULT_CODE keeps the low 16 bits of hr as
  // the error number.
  if (FAILED(hr) || raw == nullptr) return std::unexpected(system_error_text(HRESULT_CODE(hr)));
  return std::filesystem::path(std::wstring(raw));
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(win32::last_error_text());
    // A length equal to the buffer size means the name was cut short, so the buffer doubles and
    // the call repeats: 260, 520, 1040 characters.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::filesystem::path, std::string> executable_dir() {
  auto path = executable_path();
  if (!path) return path;
  return path->parent_path();
}

std::string executable_file_name(std::string_view stem) { return std::string(stem) + ".exe"; }

std::vector<std::string> process_arguments() {
  // The wide command line: a narrow main() would have lost what the ANSI code page cannot hold.
  int count = 0;
  // Element 0 is the program itself and is skipped; if the line cannot be split, the list is
  // empty.
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

std::filesystem::path temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  // GetTempPathW returns at most MAX_PATH+1 characters, so the buffer has room for those and the
  // NUL.
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  std::error_code ec;
  std::filesystem::path dir = length > 0 ? std::filesystem::path(std::wstring(buffer, length)) : L"C:\\Windows\\Temp";
  auto absolute = std::filesystem::absolute(dir, ec);
  // If absolute fails, the path is kept as found.
  if (ec) absolute = dir;
  // GetTempPathW ends with a separator; the POSIX form has none.
  if (absolute.has_relative_path() && absolute.filename().empty()) absolute = absolute.parent_path();
  return absolute;
}

}  // namespace ombrel::platform
