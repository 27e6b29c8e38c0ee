/*
 * Decides whether a page may call a host command, and parses the addresses that decision rests on.
 * check_access looks the key up in the grant's allowed commands, choosing the error text by
 * whether the catalogue offers the command. It then requires the bridge script to report a top
 * document whose origin equals the committed one. A matching deny allowance refuses even when an
 * allow one matches; otherwise one matching allow allowance permits the call. An allowance matches
 * through window and web-view label globs plus either the embedded content origin or a remote URL
 * pattern, both read through parse_address.
 */
#include "shell/access.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "shell/content.h"

namespace ombrel::shell {
namespace {

// The parts of an absolute hierarchical address that decide its origin.
struct Address {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = -1;       // -1: the scheme's default
  std::string path;
  // Set when the authority holds '@'; the host then still contains the user part, and both
  // origin_of and url_matches_pattern refuse such an address.
  bool user_info = false;
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps tolower away from negative char values, which it is not
  // defined for.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

// Only what a web view commits is judged here, so the reader is strict: an
// address it does not understand matches nothing.
std::optional<Address> parse_address(std::string_view url) {
  // Any space, control character or DEL rejects the whole address instead of being trimmed.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  const std::size_t colon = url.find(':');
  // The scheme must be non-empty, start with a letter and hold only letters, digits, '+', '-' and
  // '.'.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return std::nullopt;
  }
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Address out;
  out.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;  // opaque: data:, about:, blob:, mailto:
  rest.remove_prefix(2);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) out.user_info = true;
  std::string_view host = authority;
  std::string_view port;
  // A bracketed literal keeps its brackets in the host: "[::1]:3737" gives host "[::1]" and port
  // "3737"; anything after ']' other than ":port" is refused.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t p = authority.rfind(':'); p != std::string_view::npos) {
    host = authority.substr(0, p);
    port = authority.substr(p + 1);
  }
  if (host.empty()) return std::nullopt;
  out.host = lower(host);
  if (!port.empty()) {
    // At most five digits keeps stoi from overflowing, and the range check then refuses 65536 to
    // 99999. A bare trailing colon leaves the port empty and the default applies.
    if (port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    out.port = std::stoi(std::string(port));
    if (out.port > 65535) return std::nullopt;
  }
  if (out.port == -1) out.port = default_port(out.scheme);
  const std::size_t path_end = tail.find_first_of("?#");
  const std::string_view path = tail.substr(0, path_end);
  out.path.assign(path.empty() ? std::string_view("/") : path);
  return out;
}

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return glob_match(p, text); });
}

bool context_matches(const Allowance& allowance, const AccessPolicy& policy, std::string_view url) {
  // An empty origin (opaque address or user info) never matches, even if content_origin yields an
  // empty string too.
  if (allowance.local) {
    const std::string origin = origin_of(url);
    return !origin.empty() && origin == content_origin(policy.content_scheme);
  }
  // An allowance with neither local nor a pattern matches no remote page.
  return !allowance.remote_url_pattern.empty() && url_matches_pattern(allowance.remote_url_pattern, url);
}

bool allowance_matches(const Allowance& allowance, const AccessPolicy& policy, const Caller& caller) {
  // An empty window list matches nothing, so such an allowance never applies; an empty web-view
  // list matches every web view.
  if (!any_glob_matches(allowance.windows, caller.window_label)) return false;
  if (!allowance.webviews.empty() && !any_glob_matches(allowance.webviews, caller.webview_label)) return false;
  return context_matches(allowance, policy, caller.committed_url);
}

}  // namespace

// Splits at the first '|', so "plugin:a|b|c" gives group "a" and command "b|c"; "plugin:fs|" and
// "plugin:|x" give nothing. The views point into `key`.
std::optional<CommandKey> split_command_key(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  key.remove_prefix(kPrefix.size());
  const std::size_t bar = key.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return CommandKey{key.substr(0, bar), key.substr(bar + 1)};
}

std::string not_allowed_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return text;
}

std::string not_found_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not found";
  return text;
}

// Greedy match that backtracks to the last star: on a mismatch the star takes one more character.
// "a*c" against "abcbc" first meets 'c' at index 2, fails on the following 'b', and retries until
// the star covers "bcb". The comparison is case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string origin_of(std::string_view url) {
  const auto address = parse_address(url);
  if (!address || address->user_info) return {};
  std::string origin;
  // Nine covers "://" plus ':' and up to five port digits.
  origin.reserve(address->scheme.size() + address->host.size() + 9);
  origin.append(address->scheme).append("://").append(address->host);
  if (address->port != default_port(address->scheme) && address->port != -1) {
    origin += ':';
    origin += std::to_string(address->port);
  }
  return origin;
}

bool url_matches_pattern(std::string_view pattern, std::string_view url) {
  const auto want = parse_address(pattern);
  const auto have = parse_address(url);
  if (!want || !have || have->user_info) return false;
  return want->scheme == have->scheme && want->host == have->host && want->port == have->port &&
         glob_match(want->path, have->path);
}

std::expected<Permit, std::string> check_access(const AccessPolicy& policy, std::string_view key,
                                                const Caller& caller) {
  const auto split = split_command_key(key);
  // Whether the catalogue offers the command only chooses the error text below.
  const auto group = split ? policy.catalogue->groups.find(split->group) : policy.catalogue->groups.end();
  const bool offered = group != policy.catalogue->groups.end() && group->second.commands.contains(split->command);

  // The grant is looked up by the whole key, so a key that does not split can still be found; its
  // Permit then carries an empty group and command.
  const auto allowed = policy.grant->allowed_commands.find(key);
  if (allowed == policy.grant->allowed_commands.end()) {
    return std::unexpected(offered ? not_allowed_text(key) : not_found_text(key));
  }
  // Only the top document of the main frame may call, and only while it is
  // the document the main frame committed: the report of the bridge's own
  // script must agree in origin with what the host saw committed.
  const std::string committed_origin = origin_of(caller.committed_url);
  if (!caller.reported_top || committed_origin.empty() || origin_of(caller.reported_url) != committed_origin) {
    return std::unexpected(not_allowed_text(key));
  }
  // Deny allowances are checked before allow ones and win over them.
  if (const auto denied = policy.grant->denied_commands.find(key); denied != policy.grant->denied_commands.end()) {
    for (const auto& allowance : denied->second) {
      if (allowance_matches(allowance, policy, caller)) return std::unexpected(not_allowed_text(key));
    }
  }
  const bool permitted = std::ranges::any_of(
      allowed->second, [&](const Allowance& allowance) { return allowance_matches(allowance, policy, caller); });
  if (!permitted) return std::unexpected(not_allowed_text(key));

  Permit permit{std::string(split ? split->group : std::string_view{}),
                std::string(split ? split->command : std::string_view{}), nullptr};
  // The scope pointer points into the grant and is valid only as long as the grant is.
  if (const auto scope = policy.grant->global_scopes.find(permit.group); scope != policy.grant->global_scopes.end()) {
    permit.global_scope = &scope->second;
  }
  return permit;
}

}  // namespace ombrel::shell
