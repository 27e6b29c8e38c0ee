// Only generic POSIX code.
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "platform/files.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {
namespace {

// Turns the current errno into error text, so call it straight after the failing call, before
// anything else can overwrite errno.
std::unexpected<std::string> last_error() { return std::unexpected(system_error_text(errno)); }

// Splits "host:port" at the last colon; false when the port is not a number in range.
bool split_port(std::string_view text, std::string_view& host, std::uint16_t& port) {
  // The last colon, not the first, so a bracketed IPv6 host keeps its own colons: "[::1]:80"
  // splits into "[::1]" and "80".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  // An empty port, or one longer than five characters such as "000080", is refused before parsing;
  // 65536 to 99999 pass here and are refused below.
  if (port_text.empty() || port_text.size() > 5) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
  // The whole port text must be digits: in "80x" from_chars stops early and `end` falls short of
  // the text's end.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// The host must be a dotted IPv4 literal, since inet_pton resolves no names, so "localhost:80"
// fails. The std::string copy supplies the terminating NUL that a string_view lacks.
bool parse_ipv4_address(std::string_view text, sockaddr_in& out) {
  std::string_view host;
  std::uint16_t port = 0;
  if (!split_port(text, host, port)) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return ::inet_pton(AF_INET, std::string(host).c_str(), &out.sin_addr) == 1;
}

bool parse_ipv6_address(std::string_view text, sockaddr_in6& out) {
  std::string_view host;
  std::uint16_t port = 0;
  // The brackets are required and stripped before inet_pton: "[::1]:8080" gives host "::1" and
  // port 8080, while "::1:8080" is refused.
  if (!split_port(text, host, port) || host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  out = sockaddr_in6{};
  out.sin6_family = AF_INET6;
  out.sin6_port = htons(port);
  return ::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &out.sin6_addr) == 1;
}

// The connected socket, blocking again.
std::expected<std::intptr_t, std::string> connect_to(const sockaddr* target, socklen_t size,
                                                     std::chrono::milliseconds timeout) {
  // Non-blocking, so connect returns at once and poll can bound the wait. UniqueFd closes the
  // socket on every early return.
  UniqueFd fd(::socket(target->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return last_error();

  // A connect that completes at once returns 0 and skips the wait.
  if (::connect(fd.get(), target, size) != 0) {
    if (errno != EINPROGRESS) return last_error();
    // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time
    // left: with 500 ms and EINTR after 200 ms, the next poll waits about 300 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A zero or negative timeout fails here without polling.
      if (left.count() <= 0) return std::unexpected(system_error_text(ETIMEDOUT));
      pollfd p{fd.get(), POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return last_error();
      if (r == 0) return std::unexpected(system_error_text(ETIMEDOUT));
      break;
    }
    // POLLOUT only says the attempt finished; SO_ERROR tells whether it succeeded, for example
    // ECONNREFUSED when nothing listens.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return last_error();
    if (error != 0) return std::unexpected(system_error_text(error));
  }

  // Back to blocking, so send and receive wait, bounded only by a receive timeout when one is set.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  // release hands the descriptor to the caller so UniqueFd does not close it.
  return fd.release();
}

}  // namespace

std::expected<TcpStream, std::string> connect_tcp(std::string_view address, std::chrono::milliseconds timeout) {
  sockaddr_in target{};
  if (!parse_ipv4_address(address, target)) {
    return std::unexpected("invalid IPv4 socket address: " + std::string(address));
  }
  auto socket = connect_to(reinterpret_cast<const sockaddr*>(&target), sizeof target, timeout);
  if (!socket) return std::unexpected(socket.error());
  return TcpStream(*socket);
}

std::expected<TcpStream, std::string> connect_tcp6(std::string_view address, std::chrono::milliseconds timeout) {
  sockaddr_in6 target{};
  if (!parse_ipv6_address(address, target)) {
    return std::unexpected("invalid IPv6 socket address: " + std::string(address));
  }
  auto socket = connect_to(reinterpret_cast<const sockaddr*>(&target), sizeof target, timeout);
  if (!socket) return std::unexpected(socket.error());
  return TcpStream(*socket);
}

// The moved-from stream holds -1, so its destructor closes nothing.
TcpStream::TcpStream(TcpStream&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    // The old socket is closed before the other's is taken; the self-check keeps a self-move from
    // closing the stream's own socket.
    close();
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

// A temporary UniqueFd closes the descriptor; socket_ is -1 afterwards, so a second close or the
// destructor does nothing.
void TcpStream::close() noexcept { UniqueFd(static_cast<int>(std::exchange(socket_, -1))).reset(); }

std::expected<void, std::string> TcpStream::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // Milliseconds split into seconds and microseconds: 2500 ms gives tv_sec 2 and tv_usec 500000.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(static_cast<int>(socket_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return last_error();
  return {};
}

std::expected<void, std::string> TcpStream::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error rather than a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // Only the bytes the kernel accepted are dropped; the loop sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::string> TcpStream::receive(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(socket_), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    // An expired receive timeout comes back as an error; only EINTR repeats the receive.
    if (errno != EINTR) return last_error();
  }
}

}  // namespace ombrel::platform
