/*
 * Carries one page call from its JSON envelope to a handler's answer, and turns an answer into
 * reply text. dispatch refuses oversized or malformed envelopes and records the page's own report
 * of its address and top-level state on the caller. It then runs the access check, parses the
 * arguments and looks up the handler for the permitted group and command. The reply given to the
 * handler forwards only the first answer.
 */
#include "shell/dispatcher.h"

#include <memory>
#include <utility>

namespace ombrel::shell {

void Dispatcher::dispatch(Caller caller, std::string_view envelope, Reply reply) const {
  // The size check comes before parsing, so an oversized envelope is never parsed.
  if (envelope.size() > kMaxCallSize) return reply(std::unexpected(std::string("the call is too large")));
  // Non-throwing parse: invalid JSON yields a discarded value instead of an exception.
  const Json call = Json::parse(envelope, nullptr, false);
  if (call.is_discarded() || !call.is_object()) return reply(std::unexpected(std::string("the call is malformed")));
  const auto command = call.find("command");
  const auto args_text = call.find("args");
  if (command == call.end() || !command->is_string()) {
    return reply(std::unexpected(std::string("the call names no command")));
  }
  const std::string key = command->get<std::string>();
  const auto href = call.find("href");
  const auto top = call.find("top");
  // A missing or wrongly typed report gives an empty URL and false for top, not an error.
  caller.reported_url = href != call.end() && href->is_string() ? href->get<std::string>() : std::string();
  caller.reported_top = top != call.end() && top->is_boolean() && top->get<bool>();

  // The check runs before the arguments are parsed, so a call that is not permitted gets the
  // access error without its arguments being read.
  auto permit = check_access(policy_, key, caller);
  if (!permit) return reply(std::unexpected(permit.error()));

  Json args = Json::object();
  if (args_text != call.end()) {
    if (!args_text->is_string()) return reply(std::unexpected(key + ": the arguments are malformed"));
    // The arguments arrive as JSON text inside a string field. "null" counts as no arguments, so
    // {"args":"null"} gives {}, while "[1]" is refused.
    args = Json::parse(args_text->get_ref<const std::string&>(), nullptr, false);
    if (args.is_discarded()) return reply(std::unexpected(key + ": the arguments are not JSON"));
    if (args.is_null()) args = Json::object();
    if (!args.is_object()) return reply(std::unexpected(key + ": the arguments must be one object"));
  }
  // The lookup uses the group and command that the permit resolved, not the raw key.
  const Handler* handler = table_.find(permit->group, permit->command);
  if (handler == nullptr) return reply(std::unexpected(not_available_text(key)));
  // A handler that trips over an argument of an unexpected type answers
  // with an error instead of taking the host down.
  auto answered = std::make_shared<bool>(false);
  // The flag is shared, so copies of the wrapper that a handler keeps for a later answer still see
  // an earlier reply. A handler that answers and then throws has its exception answer dropped.
  Reply once = [answered, reply = std::move(reply)](std::expected<Json, std::string> answer) {
    if (std::exchange(*answered, true)) return;
    reply(std::move(answer));
  };
  try {
    (*handler)(Call{key, caller.window_label, permit->global_scope, caller.page}, args, once);
  } catch (const std::exception& e) {
    once(std::unexpected(key + ": " + e.what()));
  }
}

std::string reply_text(const std::expected<Json, std::string>& answer) {
  // error_handler_t::replace substitutes replacement characters for invalid UTF-8 in strings
  // instead of throwing during dump.
  if (answer) return Json{{"ok", true}, {"value", *answer}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  return Json{{"ok", false}, {"error", answer.error()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ombrel::shell
