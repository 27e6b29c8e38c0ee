#pragma once
// The table of page-callable commands, by group. A handler runs only after
// the access check has permitted the call; it answers once, now or later.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/access.h"

namespace ombrel::shell {

using Json = nlohmann::json;
using Reply = std::function<void(std::expected<Json, std::string>)>;

// One permitted call as a handler sees it.
struct Call {
  std::string key;           // "plugin:opener|open_url"
  std::string window_label;  // the window that owns the calling web view
  const ScopeLists* global_scope = nullptr;
  std::uint64_t page = 0;  // the calling document (see Caller::page)
};

using Handler = std::function<void(const Call&, const Json& args, Reply)>;

class CommandTable {
 public:
  void add(std::string_view group, std::string_view command, Handler handler);
  // Answers every command of `group` that has no handler of its own.
  void add_group(std::string_view group, Handler handler);
  const Handler* find(std::string_view group, std::string_view command) const;

 private:
  std::map<std::string, std::map<std::string, Handler, std::less<>>, std::less<>> commands_;
  std::map<std::string, Handler, std::less<>> groups_;
};

// Handlers that answer at once from a value.
Handler answer_with(std::function<std::expected<Json, std::string>(const Call&, const Json&)> answer);

// The text a permitted command answers with when this build has no
// implementation of its group yet.
std::string not_available_text(std::string_view key);

// Reads a string field of the arguments; the error names the command.
std::expected<std::string, std::string> string_arg(const Call& call, const Json& args, const char* name);

}  // namespace ombrel::shell
