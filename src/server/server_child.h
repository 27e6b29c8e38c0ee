#pragma once
// The started server process. No server child outlives the host: destroying a
// ServerChild that still holds its process terminates it, the process is
// killed if the host dies, and `terminate_server_children` reaches every
// server child, handed off or not.

#include <chrono>
#include <optional>

#include "platform/process.h"

namespace ombrel::server {

class ServerChild {
 public:
  ServerChild() = default;
  explicit ServerChild(platform::ChildProcess process);
  ServerChild(ServerChild&&) noexcept = default;
  ServerChild& operator=(ServerChild&&) noexcept = default;

  explicit operator bool() const noexcept { return static_cast<bool>(process_); }
  int pid() const { return process_.pid(); }

  // The exit status once the process has ended by itself; nullopt while it runs.
  std::optional<platform::ExitStatus> exit_status() { return process_.try_wait(); }

  // Kills the server's process group and reaps it, waiting a bounded time.
  void terminate();

  // Lets the process go on without this owner; it is reaped when it ends.
  void release() { process_.release(); }

 private:
  platform::ChildProcess process_;
};

// How long a terminate waits for the killed process to be reaped before
// leaving that to the background.
inline constexpr std::chrono::milliseconds kTerminateWait{1000};

// Terminates every server child that still exists, whoever holds it, and waits
// at most `wait` for them. For a host that is about to end without its exit
// handling (an update installer taking over).
void terminate_server_children(std::chrono::milliseconds wait);

}  // namespace ombrel::server
