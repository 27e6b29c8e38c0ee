#pragma once
// Application state owning every server child of the application. The boot
// thread's launch registers a child here and holds it until the hand-off
// stores it in the slot; the main thread's exit handling takes it out of the
// slot and terminates it; the update installer's clean-up reaches every child
// ever registered, held, still in flight on the boot thread, or given up.

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/process.h"
#include "server/server_child.h"

namespace ombrel::server {

class ServerProcess {
 public:
  // Takes a just-started process into the owner's keeping and returns it as
  // the child the boot thread holds until the hand-off.
  ServerChild adopt(platform::ChildProcess process);

  // Puts `child` in the slot. A child held before is released, not terminated.
  void store(ServerChild child);

  // Takes the child out of the slot and sends it the kill without waiting for
  // it to end; later calls find the slot empty.
  void stop();

  // Terminates every child this owner has adopted that still exists, wherever
  // it is held, and waits at most `wait` for them. For a host that is about to
  // end without its exit handling (an update installer taking over).
  void terminate_all(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::optional<ServerChild> child_;
  // Every adopted child until it has been reaped.
  std::vector<platform::ChildWatch> known_;
};

}  // namespace ombrel::server
