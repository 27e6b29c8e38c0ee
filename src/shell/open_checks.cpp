/*
 * Checks addresses before they reach the default handlers in two separate ways. check_opener_url
 * matches the address against a scope's deny and allow glob lists. ShellOpenPattern searches it
 * with an ECMAScript regex compiled once at construction. Both refuse any byte below 0x20, and
 * 0x7f, before any matching.
 */
#include "shell/open_checks.h"

#include <algorithm>

namespace ombrel::shell {
namespace {

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

std::string opener_refusal_text(std::string_view url) {
  std::string text = "Not allowed to open url ";
  text += url;
  return text;
}

std::expected<void, std::string> check_opener_url(const ScopeLists* scope, std::string_view url) {
  // A null scope or an empty address gets the same refusal text as a mismatch.
  if (scope == nullptr || url.empty() || has_control_character(url)) {
    return std::unexpected(opener_refusal_text(url));
  }
  const auto matches = [&](const std::string& pattern) { return glob_match(pattern, url); };
  // Deny wins over allow, and an empty allow list lets nothing through.
  if (std::ranges::any_of(scope->deny, matches) || !std::ranges::any_of(scope->allow, matches)) {
    return std::unexpected(opener_refusal_text(url));
  }
  return {};
}

ShellOpenPattern::ShellOpenPattern(std::string pattern) : text_(std::move(pattern)) {
  if (text_.empty()) return;
  // std::regex throws std::regex_error on an invalid pattern, so a bad pattern fails construction.
  regex_ = std::regex(text_, std::regex::ECMAScript);
  enabled_ = true;
}

std::expected<void, std::string> ShellOpenPattern::check(std::string_view url) const {
  if (!enabled_) return std::unexpected(std::string("shell open: opening addresses is disabled"));
  // regex_search matches any part of the address; only a pattern anchored with ^ and $ constrains
  // the whole of it.
  if (has_control_character(url) || !std::regex_search(url.begin(), url.end(), regex_)) {
    std::string text = "shell open: ";
    text += url;
    text += " does not match the allowed pattern ";
    text += text_;
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace ombrel::shell
