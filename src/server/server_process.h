#pragma once
// Application state owning the handed-off server child. The boot thread stores
// it once; the main thread's exit handling takes it out and terminates it.

#include <mutex>
#include <optional>

#include "server/server_child.h"

namespace ombrel::server {

class ServerProcess {
 public:
  // Puts `child` in the slot. A child held before is released, not terminated.
  void store(ServerChild child);

  // Takes the child out of the slot and terminates it; later calls find the slot empty.
  void stop();

 private:
  std::mutex mutex_;
  std::optional<ServerChild> child_;
};

}  // namespace ombrel::server
