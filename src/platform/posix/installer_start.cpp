/*
 * Starts an installer from inside an update folder as a process detached from the host.
 * start_installer requires an absolute path under the folder, and open_below opens it one
 * component at a time without following links. The file must then be a regular file that begins
 * with ELF magic or "#!", and it gains owner execute permission if it lacks it. A middle child
 * starts a new session and forks the grandchild that execs the program. A close-on-exec pipe tells
 * the parent whether that exec failed.
 */
#include "platform/installer_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/files.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {
namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string quoted(const std::filesystem::path& p) { return "`" + p.string() + "`"; }

// The program opened through the folder, one component at a time, never
// through a link.
std::expected<UniqueFd, std::string> open_below(const std::filesystem::path& folder,
                                                const std::filesystem::path& relative) {
  UniqueFd current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return fail("cannot open the update folder: " + system_error_text(errno));
  std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // Each middle component must be a directory; the last gets O_NONBLOCK so that opening
    // something like a FIFO cannot block.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    UniqueFd next(::openat(current.get(), parts[i].c_str(), flags));
    if (!next) {
      // O_NOFOLLOW makes a link give ELOOP; ENOTDIR on a middle component is reported the same
      // way.
      if (errno == ELOOP || (errno == ENOTDIR && !last)) return fail("the installer path passes through a link");
      return fail("cannot open the installer: " + system_error_text(errno));
    }
    // Replaces the directory held so far with the component just opened.
    current = std::move(next);
  }
  return current;
}

}  // namespace

std::expected<void, std::string> start_installer(const std::filesystem::path& folder,
                                                 const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& /*windows_parameters*/,
                                                 const std::function<void()>& before_start) {
  if (!program.is_absolute()) return fail("the installer " + quoted(program) + " is not an absolute path");
  // Example: folder /u and program /u/a/../b/setup give b/setup; program /u gives "." and /x/setup
  // gives "../x/setup", and both are rejected.
  const auto relative = program.lexically_normal().lexically_relative(folder.lexically_normal());
  if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") {
    return fail("the installer " + quoted(program) + " is not inside the update folder");
  }
  auto fd = open_below(folder, relative);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail("cannot examine the installer: " + system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("the installer " + quoted(program) + " is not a regular file");
  char head[4] = {};
  // pread reads at offset 0 without moving the file offset; a file shorter than two bytes fails
  // both checks.
  const ssize_t got = ::pread(fd->get(), head, sizeof head, 0);
  const bool elf = got == 4 && std::memcmp(head,
                                           "\x7f"
                                           "ELF",
                                           4) == 0;
  const bool script = got >= 2 && head[0] == '#' && head[1] == '!';
  if (!elf && !script) return fail("the installer " + quoted(program) + " is not a program this system can run");
  // Masking with 0755 keeps the permission bits except group and other write, drops setuid, setgid
  // and sticky, and adds owner execute.
  if ((st.st_mode & S_IXUSR) == 0 && ::fchmod(fd->get(), (st.st_mode & 0755) | S_IXUSR) != 0) {
    return fail("cannot make the installer executable: " + system_error_text(errno));
  }

  // Everything the exec needs is made before fork: the child may only make
  // async-signal-safe calls.
  const std::string path = program.string();
  // execv needs non-const char*, so the arguments are copied into strings whose data() is
  // writable.
  std::vector<std::string> args_copy = arguments;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int report[2];
  // A successful exec closes the close-on-exec write end, so the parent reads end of file; a
  // failed exec writes its errno instead.
  if (::pipe2(report, O_CLOEXEC) != 0) return fail("cannot start the installer: " + system_error_text(errno));
  UniqueFd read_end(report[0]);
  UniqueFd write_end(report[1]);

  if (before_start) before_start();

  const pid_t child = ::fork();
  if (child < 0) return fail("cannot start the installer: " + system_error_text(errno));
  if (child == 0) {
    // Detached: a session of its own, and the grandchild's parent is gone at once.
    ::setsid();
    const pid_t grandchild = ::fork();
    // The middle child exits at once, 0 after forking and 1 if fork failed, so the grandchild is
    // reparented.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    // The blocked-signal mask survives exec, so it is cleared first.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  // Without closing the parent's write end, the read below would never see end of file.
  write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n = 0;
  do {
    n = ::read(read_end.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  // A full int means the exec failed, and its errno becomes the message.
  if (n == static_cast<ssize_t>(sizeof error)) return fail(system_error_text(error));
  // A nonzero exit from the middle child means its fork failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("cannot start the installer: no process");
  return {};
}

}  // namespace ombrel::platform
