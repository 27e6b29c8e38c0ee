#pragma once
// The access check every page-to-host call passes before any handler runs:
// the grant (which command, from which kind of page, in which window), the
// catalogue (which commands exist at all) and the caller as the host knows it.
// Pure code: no windowing system, no I/O.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::shell {

// One way in which a command may be called.
struct Allowance {
  bool local = false;                 // the application's own embedded content
  std::string remote_url_pattern;     // for a remote context: "http://localhost:3737/*"
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels; empty: any
};

struct ScopeLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct CapabilityGrant {
  std::map<std::string, std::vector<Allowance>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<Allowance>, std::less<>> denied_commands;
  std::map<std::string, ScopeLists, std::less<>> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;  // by group name
};

// A permission the build resolved the grant from: "allow-<command>",
// "deny-<command>", a scope, or a group's "default" set.
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  ScopeLists scope;
  std::vector<std::string> includes;  // other permission sets of the group (the default set)
};

// What one group offers.
struct GroupCatalogue {
  std::set<std::string, std::less<>> commands;
  std::vector<PermissionSet> permissions;
};

struct PermissionCatalogue {
  std::map<std::string, GroupCatalogue, std::less<>> groups;
};

// The caller of one command, as the host knows it.
struct Caller {
  std::string window_label;  // the window that owns the calling web view
  std::string webview_label;
  // The address the web view's main frame last committed.
  std::string committed_url;
  // What the bridge's own script in the page reported about its document:
  // its address and whether it is the top document of the main frame.
  std::string reported_url;
  bool reported_top = false;
  // Counts the documents the web view has committed: a navigation makes a
  // new page, and what the old one held is released.
  std::uint64_t page = 0;
};

struct AccessPolicy {
  const CapabilityGrant* grant = nullptr;
  const PermissionCatalogue* catalogue = nullptr;
  std::string content_scheme;  // the embedded content: "<scheme>://localhost"
};

// A permitted call: the global scope of the command's group, if any.
struct Permit {
  std::string group;
  std::string command;
  const ScopeLists* global_scope = nullptr;
};

// "plugin:<group>|<command>" -> {group, command}; empty on a malformed key.
struct CommandKey {
  std::string_view group;
  std::string_view command;
};
std::optional<CommandKey> split_command_key(std::string_view key);

// Decides a call with key `key`; the error is the text the page receives.
std::expected<Permit, std::string> check_access(const AccessPolicy& policy, std::string_view key, const Caller& caller);

// "Command <key> not allowed by ACL" / "Command <key> not found".
std::string not_allowed_text(std::string_view key);
std::string not_found_text(std::string_view key);

// `*` stands for any sequence of characters, everything else for itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The origin of an absolute hierarchical address: "http://localhost:3737".
// Empty for an opaque origin (data:, about:, blob:, javascript:) and for an
// address that carries user information.
std::string origin_of(std::string_view url);

// Whether `url` matches a remote pattern such as "http://localhost:3737/*":
// same scheme, the host name exactly (case-insensitively), the same port,
// and the path matching the pattern's path glob.
bool url_matches_pattern(std::string_view pattern, std::string_view url);

}  // namespace ombrel::shell
