// Only Win32 code.
#include "platform/thread.h"

#include <process.h>

#include <memory>

#include "platform/files.h"
#include "platform/win32/win32_text.h"

namespace ombrel::platform {
namespace {

unsigned __stdcall trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

// _beginthreadex rather than CreateThread: the C runtime sets up its per-thread state.
std::expected<win32::UniqueHandle, std::string> start(std::size_t stack_size, std::function<void()> body) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(body));
  // The size is the reserve, not the first commit, as with a POSIX stack size.
  const std::uintptr_t handle = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), trampoline, boxed.get(),
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return std::unexpected(system_error_text(static_cast<int>(_doserrno)));
  boxed.release();  // the thread owns it now
  return win32::UniqueHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace

std::expected<void, std::string> start_detached_thread(std::size_t stack_size, std::function<void()> body) {
  auto thread = start(stack_size, std::move(body));
  if (!thread) return std::unexpected(thread.error());
  return {};
}

std::expected<void, std::string> run_on_thread(std::size_t stack_size, std::function<void()> body) {
  auto thread = start(stack_size, std::move(body));
  if (!thread) return std::unexpected(thread.error());
  if (::WaitForSingleObject(thread->get(), INFINITE) != WAIT_OBJECT_0) return std::unexpected(win32::last_error_text());
  return {};
}

}  // namespace ombrel::platform
