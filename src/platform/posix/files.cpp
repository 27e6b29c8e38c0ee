// Only generic POSIX code.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/path_text.h"

namespace ombrel::platform {
namespace {

// Reads errno at the call, so it must run before anything else can change errno.
std::unexpected<std::string> last_error() { return std::unexpected(system_error_text(errno)); }

}  // namespace

std::string system_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

bool exists(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as absent. Any stat failure, not only ENOENT,
  // gives false.
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<std::uint64_t, std::string> copy_file(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  // Opening a folder read-only succeeds, so a folder is refused here, before `to` is created or
  // truncated.
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_error_text(EISDIR));
  // The copy is the user's own file: a read-only source gives no read-only copy.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return last_error();
  // A 1 MiB buffer on the heap, reused for every read.
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
      return std::unexpected(written.error());
    }
    total += static_cast<std::uint64_t>(n);
  }
  // fsync makes the copy durable before success is reported. EINVAL, from files that cannot be
  // synced, does not count as a failure.
  if (::fsync(out.get()) != 0 && errno != EINVAL) return last_error();
  // Released and closed by hand so that a close error, which can report a failed write, is
  // returned rather than dropped by the destructor.
  const int fd = out.release();
  if (::close(fd) != 0) return last_error();
  return total;
}

namespace {

// Everything up to the end of `fd`; more than `max_size` bytes is an error.
std::expected<std::string, std::string> read_to_end(int fd, std::size_t max_size) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    // Written as a subtraction so that data.size() + n cannot overflow. data.size() never exceeds
    // max_size, so the difference cannot wrap. For example, with max_size 10 and 8 bytes held, a
    // 3-byte read fails.
    if (static_cast<std::size_t>(n) > max_size - data.size()) {
      return std::unexpected("file is larger than " + std::to_string(max_size) + " bytes");
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return last_error();
  // The limit is the string's own maximum, so in practice only a read error ends this early.
  return read_to_end(fd.get(), std::string().max_size());
}

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t max_size) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer. A read with nothing available
  // then fails with EAGAIN instead of blocking, and the size cap bounds a device that never ends.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return last_error();
  return read_to_end(fd.get(), max_size);
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto data = read_file(path);
  // An open or read error is passed on unchanged.
  if (!data) return data;
  if (!is_utf8(*data)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return data;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return last_error();
  // 0644 applies only when the file is created; an existing file keeps its mode.
  return write_all(fd.get(), bytes);
}

std::expected<void, std::string> create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // A directory that already exists is not an error; ec carries the system's errno value.
  if (ec) return std::unexpected(system_error_text(ec.value()));
  return {};
}

std::expected<UniqueFd, std::string> open_append(const std::filesystem::path& path) {
  // With O_APPEND each write lands at the current end, so lines from several writers do not
  // overwrite one another.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return last_error();
  return fd;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A short write leaves the rest in `bytes` for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<UniqueFd, std::string> duplicate(int fd) {
  // F_DUPFD_CLOEXEC sets close-on-exec in the same call that makes the duplicate, so no exec in
  // between can inherit it.
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return last_error();
  return copy;
}

}  // namespace ombrel::platform
