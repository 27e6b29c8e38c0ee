/*
 * Keeps a set of listener ids for each window label and event name, with ids drawn from one
 * counter, and fans event messages out to windows through the delivery callback. listen, unlisten
 * and emit serve page calls and check the event name first. emit_to_window lets the host send to
 * one window. Both sending paths build the message text once and hand it to each matching window
 * that has at least one listener for the event.
 */
#include "shell/event_hub.h"

#include <cctype>

namespace ombrel::shell {
namespace {

std::expected<std::string, std::string> event_arg(const Call& call, const Json& args) {
  auto name = string_arg(call, args, "event");
  if (!name) return name;
  if (!valid_event_name(*name)) {
    return std::unexpected(call.key + ": event names may only hold letters, digits, '-', '/', ':', '_' and '.'");
  }
  return name;
}

}  // namespace

bool valid_event_name(const std::string& name) {
  // Names must be 1 to 256 bytes long. Each byte is taken as unsigned char, as isalnum requires.
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_' && c != '.') return false;
  }
  return true;
}

std::expected<Json, std::string> EventHub::listen(const Call& call, const Json& args) {
  auto name = event_arg(call, args);
  if (!name) return std::unexpected(name.error());
  // One counter serves every window and starts at 1, so an id is not handed out twice.
  const std::uint64_t id = next_id_++;
  // operator[] creates the window and event entries on first use.
  listeners_[call.window_label][*name].insert(id);
  return Json(id);
}

std::expected<Json, std::string> EventHub::unlisten(const Call& call, const Json& args) {
  auto name = event_arg(call, args);
  if (!name) return std::unexpected(name.error());
  const auto id = args.find("id");
  if (id == args.end() || !id->is_number_unsigned()) {
    return std::unexpected(call.key + ": the argument `id` must be a listener id");
  }
  // Only the caller's own window is searched, so a page cannot remove another window's listener by
  // id. An unknown name or id still answers null. An emptied set is removed so that send skips the
  // event.
  auto& events = listeners_[call.window_label];
  if (auto it = events.find(*name); it != events.end()) {
    it->second.erase(id->get<std::uint64_t>());
    if (it->second.empty()) events.erase(it);
  }
  return Json(nullptr);
}

std::expected<Json, std::string> EventHub::emit(const Call& call, const Json& args, const std::string* target) {
  auto name = event_arg(call, args);
  if (!name) return std::unexpected(name.error());
  // A missing payload is sent as null.
  send(*name, args.contains("payload") ? args["payload"] : Json(nullptr), target);
  return Json(nullptr);
}

void EventHub::emit_to_window(const std::string& window_label, const std::string& event, const Json& payload) {
  send(event, payload, &window_label);
}

void EventHub::send(const std::string& event, const Json& payload, const std::string* target) {
  const std::string message = Json{{"event", event}, {"payload", payload}}.dump();
  for (const auto& [window, events] : listeners_) {
    if (target != nullptr && window != *target) continue;
    // Delivery happens once per window whatever its number of listeners, and is skipped when no
    // callback was given.
    if (events.contains(event) && deliver_) deliver_(window, message);
  }
}

}  // namespace ombrel::shell
