// Only POSIX code, plus Linux's parent-death signal and close_range.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "supervisor/supervisor_protocol.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace ombrel::platform {
namespace detail {

struct ChildState {
  std::mutex mutex;
  // The process the host started: the child itself, or its supervisor.
  pid_t pid = -1;
  // The child's own pid; differs from `pid` under a supervisor.
  pid_t child_pid = -1;
  bool leads_group = false;
  // Under a supervisor: its reports, of which the last carries the child's status.
  UniqueFd reports;
  bool reaped = false;
  ExitStatus status;

  // Reaps the child if it has ended. Caller holds `mutex`.
  bool poll_locked() {
    if (reaped) return true;
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      reaped = true;
      if (WIFSIGNALED(raw)) {
        status = ExitStatus{true, WTERMSIG(raw)};
      } else {
        status = ExitStatus{false, WEXITSTATUS(raw)};
      }
      if (reports) {
        // The supervisor reports the child's status before it exits; without
        // the report (the supervisor itself was killed) its own status stands.
        supervisor::Report report{};
        if (::read(reports.get(), &report, sizeof report) == static_cast<ssize_t>(sizeof report) &&
            report.kind == supervisor::ReportKind::Ended) {
          status = ExitStatus{report.a != 0, report.b};
        }
        reports.reset();
      }
    } else if (r < 0 && errno == ECHILD) {
      // Reaped elsewhere (SIGCHLD ignored by someone): the status is lost.
      reaped = true;
      status = ExitStatus{false, -1};
    }
    return reaped;
  }

  // Caller holds `mutex`. The pid cannot have been reused while the child is
  // unreaped, so the signal can only reach our child and its group.
  void kill_locked() {
    if (reaped) return;
    // The supervisor takes the whole tree down and then exits itself.
    if (reports) {
      ::kill(pid, SIGTERM);
      return;
    }
    if (leads_group && ::kill(-pid, SIGKILL) == 0) return;
    ::kill(pid, SIGKILL);
  }
};

}  // namespace detail

namespace {

using detail::ChildState;

struct Started {
  pid_t pid = -1;
  pid_t child_pid = -1;
  UniqueFd reports;  // the supervisor's reports, when there is one
};

// What the spawner thread needs to start one child; everything is prepared
// before fork so that the child only makes async-signal-safe calls.
struct Job {
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  std::string cwd;
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool own_group = true;
  bool die_with_host = true;
  // Non-empty: the supervisor program to start in the child's place.
  std::string supervisor;
  std::vector<std::string> supervisor_argv;
  std::promise<std::expected<Started, int>> result;
};

[[noreturn]] void child_fail(int report_fd, int error) {
  const supervisor::Report report{supervisor::ReportKind::StartFailed, error, 0};
  [[maybe_unused]] ssize_t n = ::write(report_fd, &report, sizeof report);
  ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void exec_child(const Job& job, char* const* argv, char* const* envp, pid_t host_pid, int report_fd) {
  if (job.own_group && ::setpgid(0, 0) != 0) child_fail(report_fd, errno);
  if (job.die_with_host) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd, errno);
    // The host may have died before the signal was armed; then nobody kills us.
    if (::getppid() != host_pid) ::_exit(1);
  }
  if (!job.cwd.empty() && ::chdir(job.cwd.c_str()) != 0) child_fail(report_fd, errno);

  // Lift the sources above the standard numbers first, so a source that is
  // itself 1 or 2 is not overwritten before it is used.
  int out = -1;
  int err = -1;
  if (job.stdout_fd >= 0 && (out = ::fcntl(job.stdout_fd, F_DUPFD_CLOEXEC, 10)) < 0) {
    child_fail(report_fd, errno);
  }
  if (job.stderr_fd >= 0 && (err = ::fcntl(job.stderr_fd, F_DUPFD_CLOEXEC, 10)) < 0) {
    child_fail(report_fd, errno);
  }
  if (out >= 0 && ::dup2(out, STDOUT_FILENO) < 0) child_fail(report_fd, errno);
  if (err >= 0 && ::dup2(err, STDERR_FILENO) < 0) child_fail(report_fd, errno);

  // Descriptors the host opened without close-on-exec stay with the host.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  // The spawner thread runs with every signal blocked, so no host handler ran
  // in this child; restore defaults before letting signals through.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (!job.supervisor.empty()) {
    // The supervisor reports on a fixed descriptor that it inherits.
    if (report_fd == supervisor::kReportFd) {
      if (::fcntl(report_fd, F_SETFD, 0) != 0) child_fail(report_fd, errno);
    } else if (::dup2(report_fd, supervisor::kReportFd) < 0) {
      child_fail(report_fd, errno);
    }
    ::execve(job.supervisor.c_str(), argv, envp);
    child_fail(report_fd, errno);
  }
  ::execve(job.program.c_str(), argv, envp);
  child_fail(report_fd, errno);
}

// Reads one report; false at the end of the stream.
bool read_report(int fd, supervisor::Report& report) {
  ssize_t n;
  do {
    n = ::read(fd, &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof report);
}

std::expected<Started, int> run_job(const Job& job) {
  std::vector<char*> argv;
  for (const auto& a : job.supervisor.empty() ? job.argv : job.supervisor_argv) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : job.envp) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd report_read(fds[0]);
  UniqueFd report_write(fds[1]);

  const pid_t host_pid = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) exec_child(job, argv.data(), envp.data(), host_pid, report_write.get());

  report_write.reset();
  const auto reap_failed = [pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  };
  supervisor::Report report{};
  const bool reported = read_report(report_read.get(), report);
  if (reported && report.kind == supervisor::ReportKind::StartFailed) {
    // The child (or its supervisor) failed before its program ran and exits at once.
    reap_failed();
    return std::unexpected(report.a);
  }
  if (job.supervisor.empty()) return Started{pid, pid, {}};
  if (!reported || report.kind != supervisor::ReportKind::Started) {
    reap_failed();
    return std::unexpected(ESRCH);
  }
  return Started{pid, static_cast<pid_t>(report.a), std::move(report_read)};
}

// The one thread that forks. It lives as long as the process: the parent-death
// signal is tied to the forking thread, not to the process. While idle it reaps
// children that their owners gave up.
class Spawner {
 public:
  std::expected<Started, int> start(Job& job) {
    auto future = job.result.get_future();
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        try {
          std::thread(&Spawner::loop, this).detach();
        } catch (const std::system_error& e) {
          return std::unexpected(e.code().value());
        }
        started_ = true;
      }
      jobs_.push_back(&job);
    }
    wake_.notify_one();
    return future.get();
  }

  void adopt(std::shared_ptr<ChildState> state) {
    {
      std::lock_guard lock(mutex_);
      orphans_.push_back(std::move(state));
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;) {
      std::deque<Job*> jobs;
      std::vector<std::shared_ptr<ChildState>> orphans;
      {
        std::unique_lock lock(mutex_);
        if (orphans_.empty()) {
          wake_.wait(lock, [&] { return !jobs_.empty() || !orphans_.empty(); });
        } else {
          wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return !jobs_.empty(); });
        }
        jobs.swap(jobs_);
        orphans.swap(orphans_);
      }
      for (Job* job : jobs) job->result.set_value(run_job(*job));
      std::erase_if(orphans, [](const std::shared_ptr<ChildState>& s) {
        std::lock_guard lock(s->mutex);
        return s->poll_locked();
      });
      if (!orphans.empty()) {
        std::lock_guard lock(mutex_);
        orphans_.insert(orphans_.end(), orphans.begin(), orphans.end());
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  std::deque<Job*> jobs_;
  std::vector<std::shared_ptr<ChildState>> orphans_;
};

Spawner& spawner() {
  // Never destroyed: the thread outlives static destruction at exit.
  static Spawner* instance = new Spawner;
  return *instance;
}

void terminate_state(const std::shared_ptr<ChildState>& state, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(200);
  {
    std::lock_guard lock(state->mutex);
    if (state->poll_locked()) return;
    state->kill_locked();
  }
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->poll_locked()) return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  spawner().adopt(state);
}

bool is_executable_file(const std::string& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    error = EACCES;
    return false;
  }
  return true;
}

// The supervisor program is installed beside the executable that uses it.
std::expected<std::filesystem::path, std::string> supervisor_program() {
  auto dir = executable_dir();
  if (!dir) return std::unexpected(dir.error());
  auto program = *dir / OMBREL_SUPERVISOR_NAME;
  int error = ENOENT;
  if (!is_executable_file(program.native(), error)) return std::unexpected(system_error_text(error));
  return program;
}

bool same_name(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_program(const std::string& name) {
  std::string search;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    search = path;
  } else {
    search = "/bin:/usr/bin";
  }
  int error = ENOENT;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = search.find(':', begin);
    const std::size_t stop = end == std::string::npos ? search.size() : end;
    // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on
    // assigning a literal to, or concatenating, the substring.
    std::string candidate;
    if (stop == begin) {
      candidate.push_back('.');  // an empty entry means the working directory
    } else {
      candidate.append(search, begin, stop - begin);
    }
    candidate.push_back('/');
    candidate.append(name);
    if (is_executable_file(candidate, error)) return std::filesystem::absolute(candidate);
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return std::unexpected(system_error_text(error));
}

std::expected<ChildProcess, std::string> spawn(const SpawnRequest& request) {
  Job job;
  const std::string program = request.program.native();
  if (program.empty()) return std::unexpected(system_error_text(ENOENT));
  if (program.find('/') == std::string::npos) {
    auto found = find_program(program);
    if (!found) return std::unexpected(found.error());
    job.program = found->native();
  } else {
    // The child changes directory before exec; a relative program means the host's.
    std::error_code ec;
    job.program = std::filesystem::absolute(request.program, ec).native();
    if (ec) return std::unexpected(system_error_text(ec.value()));
  }

  job.argv.push_back(job.program);
  job.argv.insert(job.argv.end(), request.arguments.begin(), request.arguments.end());
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : request.environment) {
      if (same_name(entry, name)) {
        replaced = true;
        break;
      }
    }
    if (!replaced) job.envp.push_back(entry);
  }
  for (const auto& [name, value] : request.environment) job.envp.push_back(name + "=" + value);

  job.cwd = request.working_directory.native();
  job.stdout_fd = request.stdout_fd;
  job.stderr_fd = request.stderr_fd;
  job.own_group = request.own_process_group;
  job.die_with_host = request.die_with_host;
  if (request.contain_tree) {
    auto supervisor = supervisor_program();
    if (!supervisor) return std::unexpected(supervisor.error());
    job.supervisor = supervisor->native();
    // The supervisor leads a group of its own, so that a kill of the host's
    // group leaves it to take the tree down once the host is gone.
    job.own_group = true;
    job.supervisor_argv = {job.supervisor, std::to_string(::getpid()), job.program};
    job.supervisor_argv.insert(job.supervisor_argv.end(), job.argv.begin(), job.argv.end());
  }

  auto started = spawner().start(job);
  if (!started) return std::unexpected(system_error_text(started.error()));
  auto state = std::make_shared<ChildState>();
  state->pid = started->pid;
  state->child_pid = started->child_pid;
  state->reports = std::move(started->reports);
  state->leads_group = job.own_group;
  return ChildProcess(std::move(state));
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (state_) terminate(std::chrono::milliseconds(1000));
    state_ = std::move(other.state_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (state_) terminate(std::chrono::milliseconds(1000));
}

int ChildProcess::pid() const { return state_ ? state_->child_pid : -1; }

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (!state_->poll_locked()) return std::nullopt;
  return state_->status;
}

void ChildProcess::terminate(std::chrono::milliseconds wait) {
  if (!state_) return;
  auto state = std::move(state_);
  terminate_state(state, wait);
}

void ChildProcess::release() {
  if (!state_) return;
  auto state = std::move(state_);
  {
    std::lock_guard lock(state->mutex);
    if (state->poll_locked()) return;
  }
  spawner().adopt(std::move(state));
}

void ChildWatch::terminate(std::chrono::milliseconds wait) const {
  if (auto state = state_.lock()) terminate_state(state, wait);
}

bool ChildWatch::alive() const {
  auto state = state_.lock();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return !state->reaped;
}

}  // namespace ombrel::platform
