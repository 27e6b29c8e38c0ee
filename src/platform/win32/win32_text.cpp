// Only Win32 code.
#include "platform/win32/win32_text.h"

#include "platform/files.h"
#include "platform/path_text.h"

namespace ombrel::platform::win32 {

// Two passes: the first call, with no buffer, returns the UTF-16 length; the second fills a string
// of exactly that size. Empty input returns early, as a zero length makes the call fail.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

std::string narrow(std::wstring_view utf16) { return lossy_utf8(utf16); }

std::string last_error_text() { return system_error_text(static_cast<int>(::GetLastError())); }

}  // namespace ombrel::platform::win32
