// Only generic POSIX code.
#include "platform/thread.h"

#include <pthread.h>

#include <memory>

#include "platform/files.h"

namespace ombrel::platform {
namespace {

// Entry point for pthread_create: takes ownership of the boxed body, runs it, and deletes it when
// it returns.
void* trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Builds attributes with the requested stack size and detach state, then gives the new thread a
// heap copy of `body`. The guard destroys the attributes on every return path.
std::expected<pthread_t, std::string> start(std::size_t stack_size, std::function<void()> body, bool detached) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(system_error_text(rc));
  struct AttrGuard {
    pthread_attr_t* a;
    ~AttrGuard() { pthread_attr_destroy(a); }
  } guard{&attr};
  // A stack size below PTHREAD_STACK_MIN fails with EINVAL, returned as error text.
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) return std::unexpected(system_error_text(rc));
  if (detached) {
    if (int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED); rc != 0) {
      return std::unexpected(system_error_text(rc));
    }
  }
  auto boxed = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  // When creation fails, `boxed` still owns the body and frees it on return.
  if (int rc = pthread_create(&thread, &attr, trampoline, boxed.get()); rc != 0) {
    return std::unexpected(system_error_text(rc));
  }
  boxed.release();  // the thread owns it now
  return thread;
}

}  // namespace

std::expected<void, std::string> start_detached_thread(std::size_t stack_size, std::function<void()> body) {
  auto thread = start(stack_size, std::move(body), true);
  if (!thread) return std::unexpected(thread.error());
  return {};
}

std::expected<void, std::string> run_on_thread(std::size_t stack_size, std::function<void()> body) {
  auto thread = start(stack_size, std::move(body), false);
  if (!thread) return std::unexpected(thread.error());
  // The thread is joinable, so this join waits for `body` to finish and frees the thread's
  // resources.
  if (int rc = pthread_join(*thread, nullptr); rc != 0) return std::unexpected(system_error_text(rc));
  return {};
}

}  // namespace ombrel::platform
