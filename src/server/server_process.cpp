#include "server/server_process.h"

#include <algorithm>
#include <utility>

namespace ombrel::server {

ServerChild ServerProcess::adopt(platform::ChildProcess process) {
  std::lock_guard lock(mutex_);
  std::erase_if(known_, [](const platform::ChildWatch& w) { return !w.alive(); });
  known_.push_back(process.watch());
  return ServerChild(std::move(process));
}

void ServerProcess::store(ServerChild child) {
  std::lock_guard lock(mutex_);
  if (child_) child_->release();
  child_ = std::move(child);
}

void ServerProcess::stop() {
  std::lock_guard lock(mutex_);
  if (!child_) return;
  ServerChild child = std::move(*child_);
  child_.reset();
  // Called on the main thread: the kill is sent, the reaping (also of a child
  // that already ended by itself) is left to the background.
  child.kill();
}

void ServerProcess::terminate_all(std::chrono::milliseconds wait) {
  std::vector<platform::ChildWatch> children;
  {
    std::lock_guard lock(mutex_);
    children.swap(known_);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (const auto& child : children) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    child.terminate(std::max(left, std::chrono::milliseconds(0)));
  }
}

}  // namespace ombrel::server
