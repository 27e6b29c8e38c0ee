// Only Linux and POSIX code. The supervisor stands between the host and one
// child so that the child's whole process tree ends together: as a child
// subreaper it inherits every orphan of the tree, even processes that left the
// child's group or session; it learns of the host's end through the
// parent-death signal; and once the child ends, by itself or on request, it
// kills the child's group and every process it inherited before it reports
// the child's own exit status to the host and exits.
//
// argv: supervisor <host pid> <program> <argv[0]> <arguments...>
// The environment, working directory and standard streams are the child's.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "supervisor_protocol.h"

namespace {

using ombrel::platform::supervisor::kReportFd;
using ombrel::platform::supervisor::Report;
using ombrel::platform::supervisor::ReportKind;

void report(ReportKind kind, int a, int b = 0) {
  const Report r{kind, a, b};
  ssize_t n;
  do {
    n = ::write(kReportFd, &r, sizeof r);
  } while (n < 0 && errno == EINTR);
}

// The signals that end the supervisor's watch: the parent-death signal and
// whatever a terminal or a user may send it.
void stop_signals(sigset_t* set) {
  ::sigemptyset(set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaddset(set, sig);
}

// Children of this process: the child itself and every orphan of its tree.
// Calls `visit` for each; false when none is left.
template <class Visit>
bool for_each_child(Visit visit) {
  bool any = false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(::getpid()));
  if (FILE* f = std::fopen(path, "re")) {
    int pid = 0;
    while (std::fscanf(f, "%d", &pid) == 1) {
      any = true;
      visit(pid);
    }
    std::fclose(f);
    return any;
  }
  // Kernels without the children list: look at every process's parent.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    char stat_path[64];
    std::snprintf(stat_path, sizeof stat_path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(stat_path, "re");
    if (f == nullptr) continue;
    char buffer[512];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    const char* close = std::strrchr(buffer, ')');
    char state = 0;
    int ppid = 0;
    if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == self) {
      any = true;
      visit(static_cast<int>(pid));
    }
  }
  ::closedir(proc);
  return any;
}

// Kills the child's group while the child is still unreaped (so its group id
// cannot have been reused), then every process of the tree that comes to this
// subreaper, until none is left. Returns the child's wait status.
int tear_down(pid_t child) {
  ::kill(-child, SIGKILL);
  int status = 0;
  for (;;) {
    for_each_child([](int pid) { ::kill(pid, SIGKILL); });
    int raw = 0;
    const pid_t r = ::waitpid(-1, &raw, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return status;  // ECHILD: the tree is gone
    }
    if (r == child) status = raw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 125;
  const pid_t host = static_cast<pid_t>(std::atol(argv[1]));
  const char* program = argv[2];
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);

  sigset_t stops;
  stop_signals(&stops);
  sigset_t watched = stops;
  ::sigaddset(&watched, SIGCHLD);
  // Blocked before the parent-death signal is armed, so it waits in the queue.
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    report(ReportKind::StartFailed, errno);
    return 125;
  }
  // The host may have ended before the signal was armed.
  if (::getppid() != host) return 125;

  int exec_report[2];
  if (::pipe2(exec_report, O_CLOEXEC) != 0) {
    report(ReportKind::StartFailed, errno);
    return 125;
  }
  const pid_t supervisor = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    report(ReportKind::StartFailed, errno);
    return 125;
  }
  if (child == 0) {
    ::close(exec_report[0]);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != supervisor) ::_exit(1);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program, argv + 3);
    const int error = errno;
    [[maybe_unused]] ssize_t n = ::write(exec_report[1], &error, sizeof error);
    ::_exit(127);
  }
  // Set from both sides, so the group exists before either goes on.
  ::setpgid(child, child);
  ::close(exec_report[1]);
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(exec_report[0], &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  ::close(exec_report[0]);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    tear_down(child);
    report(ReportKind::StartFailed, exec_error);
    return 125;
  }
  report(ReportKind::Started, child);

  for (;;) {
    siginfo_t info{};
    const int sig = ::sigwaitinfo(&watched, &info);
    if (sig < 0) continue;
    if (sig != SIGCHLD) break;
    // Reap orphans that ended; stop at the child itself, left unreaped until its group is killed.
    bool child_ended = false;
    for (;;) {
      siginfo_t ended{};
      if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) break;
      if (ended.si_pid == child) {
        child_ended = true;
        break;
      }
      ::waitpid(ended.si_pid, nullptr, 0);
    }
    if (child_ended) break;
  }
  const int status = tear_down(child);
  if (WIFSIGNALED(status)) {
    report(ReportKind::Ended, 1, WTERMSIG(status));
  } else {
    report(ReportKind::Ended, 0, WEXITSTATUS(status));
  }
  return 0;
}
