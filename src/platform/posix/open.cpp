// Only generic POSIX code (plus Linux's close_range).
#include "platform/open.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace ombrel::platform {

namespace {

// Runs in the grandchild between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_in_grandchild(const char* program, char* const argv[]) {
  // The program must not inherit the host's blocked signals or its open
  // descriptors (sockets, the log, the server's pipes).
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  close_range(3, ~0U, 0);
  execvp(program, argv);
  _exit(127);
}

}  // namespace

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) {
  // Everything the child needs is prepared before fork: after it, a
  // multi-threaded parent's child may only make async-signal-safe calls.
  std::string program_text = program.string();
  std::vector<std::string> args_storage;
  args_storage.reserve(arguments.size() + 1);
  args_storage.push_back(program_text);
  args_storage.insert(args_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(args_storage.size() + 1);
  for (auto& a : args_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Fork twice so the program is adopted by init (or the session's reaper)
  // at once: the host never owns it and leaves no zombie behind.
  pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(system_error_text(errno));
  if (middle == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) exec_in_grandchild(program_text.c_str(), argv.data());
    _exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(middle, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // ECHILD: a process-wide reaper took the intermediate child first; its
  // status is lost, and the program was most likely started.
  if (waited == middle && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return std::unexpected(std::string("could not create the process"));
  }
  return {};
}

void exit_now(int code) { ::_exit(code); }

}  // namespace ombrel::platform
