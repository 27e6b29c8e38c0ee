// Only Win32 code (winsock).
#include "platform/tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <charconv>
#include <mutex>
#include <utility>

#include "platform/files.h"

namespace ombrel::platform {
namespace {

// WSAGetLastError is winsock's own per-thread error, so this must be called right after the
// failing socket call, before another winsock call replaces it.
std::unexpected<std::string> last_error() { return std::unexpected(system_error_text(::WSAGetLastError())); }

// Winsock is started once for the life of the process.
std::expected<void, std::string> start_winsock() {
  // The static's initializer runs once, even with several threads; its result is kept, so a failed
  // WSAStartup is returned on every later call and never retried.
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return std::unexpected(system_error_text(started));
  return {};
}

bool parse_ipv4_address(std::string_view text, sockaddr_in& out) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string host(text.substr(0, colon));
  const std::string_view port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return false;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<u_short>(port));
  return ::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

// Closes the socket on every early return of connect_to; setting s to INVALID_SOCKET hands the
// socket out instead.
struct SocketCloser {
  SOCKET s;
  ~SocketCloser() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
};

// Wants "[host]:port": for "[::1]:3000" the last colon is at 5, text[4] is ']' and the host is the
// 3 characters from 1, "::1". A bare "::1:3000" fails the '[' check.
bool parse_ipv6_address(std::string_view text, sockaddr_in6& out) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon < 2 || text.front() != '[' || text[colon - 1] != ']') return false;
  const std::string host(text.substr(1, colon - 2));
  const std::string_view port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return false;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return false;
  out = sockaddr_in6{};
  out.sin6_family = AF_INET6;
  out.sin6_port = htons(static_cast<u_short>(port));
  return ::inet_pton(AF_INET6, host.c_str(), &out.sin6_addr) == 1;
}

// The connected socket, blocking again.
std::expected<std::intptr_t, std::string> connect_to(const sockaddr* target, int size,
                                                     std::chrono::milliseconds timeout) {
  if (auto started = start_winsock(); !started) return std::unexpected(started.error());
  // Made as socket() makes them, able to take overlapped calls: the receive
  // timeout (SO_RCVTIMEO) holds for blocking receives then, under Wine too.
  SocketCloser owner{::WSASocketW(target->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)};
  if (owner.s == INVALID_SOCKET) return last_error();

  // Non-blocking so connect returns at once and select can bound the wait by the timeout.
  u_long non_blocking = 1;
  if (::ioctlsocket(owner.s, FIONBIO, &non_blocking) != 0) return last_error();
  // A connect that succeeds at once skips the wait and goes straight back to blocking.
  if (::connect(owner.s, target, size) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return last_error();
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(owner.s, &writable);
    FD_SET(owner.s, &failed);
    timeval tv{};
    // 1500 ms gives tv_sec 1 and tv_usec 500000.
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    // A refused connection shows in the exception set on Windows, not as writable.
    const int r = ::select(0, nullptr, &writable, &failed, &tv);
    if (r == SOCKET_ERROR) return last_error();
    // Nothing happened within the timeout; reported with the text of WSAETIMEDOUT.
    if (r == 0) return std::unexpected(system_error_text(WSAETIMEDOUT));
    int error = 0;
    int len = sizeof error;
    // SO_ERROR holds the connect's outcome whichever set the socket came out in; a refusal gives a
    // nonzero code here.
    if (::getsockopt(owner.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0) return last_error();
    if (error != 0) return std::unexpected(system_error_text(error));
  }
  // Blocking again, so send and recv in TcpStream wait, with receives bounded by SO_RCVTIMEO.
  u_long blocking = 0;
  if (::ioctlsocket(owner.s, FIONBIO, &blocking) != 0) return last_error();
  // Exchanging in INVALID_SOCKET keeps SocketCloser from closing the socket handed out.
  return static_cast<std::intptr_t>(std::exchange(owner.s, INVALID_SOCKET));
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

// -1 marks an empty stream; the moved-from stream gets -1, so its close does nothing.
TcpStream::TcpStream(TcpStream&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // Without this guard a self-move would close the socket it then keeps.
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

void TcpStream::close() noexcept {
  // The member becomes -1 before the socket is closed, so a second close does nothing.
  if (socket_ != -1) ::closesocket(static_cast<SOCKET>(std::exchange(socket_, -1)));
}

std::expected<void, std::string> TcpStream::set_receive_timeout(std::chrono::milliseconds timeout) {
  // Windows takes SO_RCVTIMEO as a DWORD of milliseconds, where 0 means wait forever.
  const DWORD ms = static_cast<DWORD>(timeout.count());
  if (::setsockopt(static_cast<SOCKET>(socket_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) != 0) {
    return last_error();
  }
  return {};
}

// send may take fewer bytes than asked, so the loop drops what was sent and sends the rest. Each
// call is capped at 2^30 bytes so the int cast cannot overflow: 3 GiB goes in three pieces. On an
// error the bytes already sent stay sent.
std::expected<void, std::string> TcpStream::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    const int n = ::send(static_cast<SOCKET>(socket_), bytes.data(), chunk, 0);
    if (n == SOCKET_ERROR) return last_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::string> TcpStream::receive(std::span<char> buffer) {
  const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
  // One recv: it returns 0 once the peer has closed, and a receive timeout comes back as an error.
  const int n = ::recv(static_cast<SOCKET>(socket_), buffer.data(), size, 0);
  if (n == SOCKET_ERROR) return last_error();
  return static_cast<std::size_t>(n);
}

}  // namespace ombrel::platform
