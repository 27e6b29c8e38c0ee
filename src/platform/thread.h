#pragma once
// Operating-system threads with a chosen stack size (std::thread cannot set one).

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace ombrel::platform {

// Starts `body` on a new thread and forgets it: the thread ends by itself or
// with the process.
std::expected<void, std::string> start_detached_thread(std::size_t stack_size, std::function<void()> body);

// Runs `body` on a new thread and waits for it to end.
std::expected<void, std::string> run_on_thread(std::size_t stack_size, std::function<void()> body);

}  // namespace ombrel::platform
