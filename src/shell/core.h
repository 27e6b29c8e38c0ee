#pragma once
// State shared between the application object on the main thread and the
// handles that other threads hold.

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace ombrel::shell {

class App;

struct Core {
  // Registered before the loop starts, read-only afterwards.
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  std::mutex mutex;
  bool loop_alive = true;
  App* app = nullptr;
  // Hands a task to the event loop; installed by the backend.
  std::function<void(std::function<void()>)> enqueue;

  // Marks the loop as ended; later posts are refused.
  void end_loop() {
    std::lock_guard lock(mutex);
    loop_alive = false;
  }
};

}  // namespace ombrel::shell
