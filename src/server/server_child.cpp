#include "server/server_child.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace ombrel::server {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<platform::ChildWatch> children;
};

Registry& registry() {
  // Never destroyed: a late clean-up at exit must still find it.
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

ServerChild::ServerChild(platform::ChildProcess process) : process_(std::move(process)) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.children, [](const platform::ChildWatch& w) { return !w.alive(); });
  r.children.push_back(process_.watch());
}

void ServerChild::terminate() { process_.terminate(kTerminateWait); }

void terminate_server_children(std::chrono::milliseconds wait) {
  std::vector<platform::ChildWatch> children;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    children.swap(r.children);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (const auto& child : children) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    child.terminate(std::max(left, std::chrono::milliseconds(0)));
  }
}

}  // namespace ombrel::server
