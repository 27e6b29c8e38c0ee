#pragma once
// Child processes: start with program, arguments, working directory, extra
// environment and redirected output; watch for their exit; terminate them.
//
// Every child is started by one spawner thread that lives as long as the
// process, so a child asked to die with its parent dies with the process, not
// with whichever short-lived thread happened to ask for it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrel::platform {

namespace detail {
struct ChildState;
}

struct SpawnRequest {
  // A path, or a bare name (no '/') looked up in the host's PATH before the start.
  std::filesystem::path program;
  // The arguments after the program name; the child's argv[0] is the program.
  std::vector<std::string> arguments;
  // Empty: the host's working directory.
  std::filesystem::path working_directory;
  // Set over the host's environment, in this order, replacing inherited
  // variables of the same names.
  std::vector<std::pair<std::string, std::string>> environment;
  // Descriptors for the child's standard output and error; -1 inherits the host's.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The child leads a process group of its own, so terminating reaches what it starts.
  bool own_process_group = true;
  // The child is killed when the host process ends, however it ends.
  bool die_with_host = true;
  // The child and every process it starts, including those that leave its
  // group or session, end as one tree: when the owner terminates the child,
  // when the child ends by itself (before its exit status is reported), and
  // when the host ends, however it ends.
  bool contain_tree = false;
};

struct ExitStatus {
  bool signaled = false;  // true: `value` is the signal number; false: the exit code
  int value = 0;
};

// A second, non-owning reference to a child, for a clean-up that must reach the
// child wherever its owner is. Harmless once the child has been reaped.
class ChildWatch {
 public:
  ChildWatch() = default;
  // Kills the child (its process group when it leads one) and waits at most
  // `wait` for it to be reaped.
  void terminate(std::chrono::milliseconds wait) const;
  // False once the child has been reaped.
  bool alive() const;

 private:
  friend class ChildProcess;
  explicit ChildWatch(std::weak_ptr<detail::ChildState> state) : state_(std::move(state)) {}
  std::weak_ptr<detail::ChildState> state_;
};

// Owner of one started child. Destroying an owner that still holds a child
// terminates it: a child is only left running by an explicit `release`.
// `pid` is the child's own, also for a contained child, which the POSIX build
// starts through a supervisor (a child subreaper installed beside the
// executable) and the Windows build keeps in a job object.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  explicit operator bool() const noexcept { return state_ != nullptr; }
  int pid() const;

  // The exit status when the child has ended (it is reaped then); nullopt while it runs.
  std::optional<ExitStatus> try_wait();

  // Kills the child (its process group when it leads one), then waits at most
  // `wait` for it to be reaped. A child still not reaped by then is reaped in
  // the background. The owner is empty afterwards.
  void terminate(std::chrono::milliseconds wait);

  // Gives the child up without terminating it; it is reaped in the background
  // when it ends. The owner is empty afterwards.
  void release();

  ChildWatch watch() const { return ChildWatch(state_); }

 private:
  friend std::expected<ChildProcess, std::string> spawn(const SpawnRequest& request);
  explicit ChildProcess(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChildState> state_;
};

// Starts the child. The error is the system error text of the failed step
// (program search, working directory, exec, ...), e.g.
// "No such file or directory (os error 2)".
std::expected<ChildProcess, std::string> spawn(const SpawnRequest& request);

// Full path of `name` found through the host's PATH, as exec would find it.
std::expected<std::filesystem::path, std::string> find_program(const std::string& name);

}  // namespace ombrel::platform
