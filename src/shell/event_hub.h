#pragma once
// The pages' event channel: listeners by window and event name, with ids
// unique for the application. Pages listen, unlisten and emit through the
// "event" commands; the host emits through emit_to_window (menu clicks,
// tray clicks).

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "shell/commands.h"

namespace ombrel::shell {

class EventHub {
 public:
  // Hands an event message ({"event", "payload"} as JSON text) to the pages
  // of a window.
  using Deliver = std::function<void(const std::string& window_label, const std::string& message)>;
  explicit EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

  std::expected<Json, std::string> listen(const Call& call, const Json& args);
  std::expected<Json, std::string> unlisten(const Call& call, const Json& args);
  // To every window with a listener of the event, or to `target` only.
  std::expected<Json, std::string> emit(const Call& call, const Json& args, const std::string* target);
  // From the host to one window, when it listens to `event`.
  void emit_to_window(const std::string& window_label, const std::string& event, const Json& payload);

 private:
  void send(const std::string& event, const Json& payload, const std::string* target);

  Deliver deliver_;
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>>> listeners_;
  std::uint64_t next_id_ = 1;
};

// Event names stay plain so they can never carry markup or code.
bool valid_event_name(const std::string& name);

}  // namespace ombrel::shell
