#pragma once
// What a page may hand to the user's default handlers: the opener's URL scope
// and the "shell" plug-in's open pattern. Checked before anything is opened.

#include <expected>
#include <regex>
#include <string>
#include <string_view>

#include "shell/access.h"

namespace ombrel::shell {

// "Not allowed to open url <address>".
std::string opener_refusal_text(std::string_view url);

// Control characters are refused first (no handler ever sees them), then
// the address must match an allow entry of `scope` and no deny entry.
std::expected<void, std::string> check_opener_url(const ScopeLists* scope, std::string_view url);

// The "shell" plug-in's open operation: only addresses matching its pattern.
class ShellOpenPattern {
 public:
  // An empty pattern disables the operation.
  explicit ShellOpenPattern(std::string pattern);
  std::expected<void, std::string> check(std::string_view url) const;

 private:
  std::string text_;
  std::regex regex_;
  bool enabled_ = false;
};

}  // namespace ombrel::shell
