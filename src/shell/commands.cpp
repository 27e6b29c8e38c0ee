/*
 * Keeps page-callable handlers in a map from group to a map from command to handler, plus one
 * fallback handler per group, and adds small helpers for building handlers and their error texts.
 * find prefers a command's own handler over its group's fallback. answer_with adapts a synchronous
 * function into a handler that replies at once.
 */
#include "shell/commands.h"

namespace ombrel::shell {

void CommandTable::add(std::string_view group, std::string_view command, Handler handler) {
  // The transparent comparator lets a string_view look up a group without building a string; only
  // a new group allocates its inner map.
  auto it = commands_.find(group);
  if (it == commands_.end())
    it = commands_.emplace(std::string(group), std::map<std::string, Handler, std::less<>>{}).first;
  // insert_or_assign: adding the same command twice keeps the later handler.
  it->second.insert_or_assign(std::string(command), std::move(handler));
}

void CommandTable::add_group(std::string_view group, Handler handler) {
  groups_.insert_or_assign(std::string(group), std::move(handler));
}

// Example: after add("fs","read",h1) and add_group("fs",h2), find("fs","read") gives &h1,
// find("fs","write") gives &h2 and find("os","x") gives null.
const Handler* CommandTable::find(std::string_view group, std::string_view command) const {
  if (const auto g = commands_.find(group); g != commands_.end()) {
    if (const auto c = g->second.find(command); c != g->second.end()) return &c->second;
  }
  if (const auto g = groups_.find(group); g != groups_.end()) return &g->second;
  return nullptr;
}

Handler answer_with(std::function<std::expected<Json, std::string>(const Call&, const Json&)> answer) {
  return [answer = std::move(answer)](const Call& call, const Json& args, Reply reply) { reply(answer(call, args)); };
}

std::string not_available_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " is not available in this build";
  return text;
}

// Fails on non-object arguments, a missing field or a non-string value, with a text such as
// "plugin:fs|read: the argument `path` must be a string".
std::expected<std::string, std::string> string_arg(const Call& call, const Json& args, const char* name) {
  if (args.is_object()) {
    const auto it = args.find(name);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(call.key + ": the argument `" + name + "` must be a string");
}

}  // namespace ombrel::shell
