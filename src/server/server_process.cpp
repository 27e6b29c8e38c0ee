#include "server/server_process.h"

#include <utility>

namespace ombrel::server {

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
  // A child that already ended by itself is only reaped here.
  child.terminate();
}

}  // namespace ombrel::server
