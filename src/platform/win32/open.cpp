// Only Win32 code.
#include "platform/open.h"

// windows.h (through win32_text.h) first: shellapi.h needs its declarations.
#include "platform/win32/win32_text.h"

#include <shellapi.h>

#include <cstdlib>

namespace ombrel::platform {
namespace {

std::expected<void, std::string> shell_open(const std::wstring& file, const std::wstring& parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No process handle is asked for: the started program is none of the host's business.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOW;
  if (!::ShellExecuteExW(&info)) return std::unexpected(win32::last_error_text());
  return {};
}

}  // namespace

// The arguments are already in Windows command-line form (each one quoted by
// whoever built it): the shell's "open" takes one parameter text, and they are
// joined into it by single spaces.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) {
  std::string parameters;
  for (const auto& argument : arguments) {
    if (!parameters.empty()) parameters.push_back(' ');
    parameters += argument;
  }
  return shell_open(program.native(), win32::widen(parameters));
}

std::expected<void, std::string> open_with_default_handler(const std::string& address) {
  return shell_open(win32::widen(address), std::wstring());
}

void exit_now(int code) { std::_Exit(code); }

}  // namespace ombrel::platform
