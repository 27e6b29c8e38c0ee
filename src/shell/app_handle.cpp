/*
 * Lets code holding an AppHandle post tasks to the main loop, reach the App and look up managed
 * state by type; a handle without a core answers false or null.
 */
#include "shell/core.h"
#include "shell/shell.h"

namespace ombrel::shell {

bool AppHandle::run_on_main_thread(std::function<void()> task) const {
  if (!core_) return false;
  std::lock_guard lock(core_->mutex);
  // Once the loop is no longer alive the task is refused with false instead of being queued.
  if (!core_->loop_alive || !core_->enqueue) return false;
  core_->enqueue(std::move(task));
  return true;
}

App* AppHandle::app() const { return core_ ? core_->app : nullptr; }

std::shared_ptr<void> AppHandle::state_of(std::type_index type) const {
  if (!core_) return nullptr;
  const auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

}  // namespace ombrel::shell
