#pragma once
// A started server process, as the boot thread holds it between the launch
// and the hand-off. No server child outlives the host: destroying a
// ServerChild that still holds its process terminates it, the process is
// killed if the host dies, and the ServerProcess it was made by keeps track
// of it until it ends, wherever it is held.

#include <chrono>
#include <optional>

#include "platform/process.h"

namespace ombrel::server {

class ServerProcess;

class ServerChild {
 public:
  ServerChild() = default;
  ServerChild(ServerChild&&) noexcept = default;
  ServerChild& operator=(ServerChild&&) noexcept = default;

  explicit operator bool() const noexcept { return static_cast<bool>(process_); }
  int pid() const { return process_.pid(); }

  // The exit status once the process has ended by itself; nullopt while it runs.
  std::optional<platform::ExitStatus> exit_status() { return process_.try_wait(); }

  // Kills the server's process tree and reaps it, waiting a bounded time.
  void terminate();

  // Sends the kill and returns; the reaping happens in the background.
  void kill();

  // Lets the process go on without this holder; it is reaped when it ends.
  void release() { process_.release(); }

 private:
  // Only the owner of all server children makes them, so none escapes it.
  friend class ServerProcess;
  explicit ServerChild(platform::ChildProcess process) : process_(std::move(process)) {}
  platform::ChildProcess process_;
};

// How long a terminate waits for the killed process to be reaped before
// leaving that to the background.
inline constexpr std::chrono::milliseconds kTerminateWait{1000};

}  // namespace ombrel::server
