#pragma once
// One call from a page, from its envelope to its answer: read the envelope,
// run the access check with what the host knows about the caller, then the
// command's handler. Backend-neutral; the backend supplies the caller and
// carries the answer back.

#include <string>
#include <string_view>

#include "shell/access.h"
#include "shell/commands.h"

namespace ombrel::shell {

// The largest envelope (command, arguments, the bridge script's report) a
// page may send, in bytes.
inline constexpr std::size_t kMaxCallSize = 1 << 20;

class Dispatcher {
 public:
  Dispatcher(AccessPolicy policy, CommandTable table) : policy_(std::move(policy)), table_(std::move(table)) {}

  // `caller` carries the window, web view and committed address; the
  // envelope's own report ("href", "top") completes it. Unknown fields of the
  // envelope and of the arguments are ignored.
  void dispatch(Caller caller, std::string_view envelope, Reply reply) const;

  const AccessPolicy& policy() const { return policy_; }

 private:
  AccessPolicy policy_;
  CommandTable table_;
};

// The answer as the bridge script reads it: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}.
std::string reply_text(const std::expected<Json, std::string>& answer);

}  // namespace ombrel::shell
