#pragma once
// TCP connections with time-outs, for talking to servers on this machine.

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <cstdint>

namespace ombrel::platform {

class TcpStream {
 public:
  TcpStream() = default;
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream() { close(); }

  // Bounds every later receive; a receive that waits longer fails.
  std::expected<void, std::string> set_receive_timeout(std::chrono::milliseconds timeout);

  // Sends all of `bytes`, repeating partial sends.
  std::expected<void, std::string> send_all(std::string_view bytes);

  // One receive into `buffer`: the number of bytes that arrived, 0 when the
  // peer closed the connection.
  std::expected<std::size_t, std::string> receive(std::span<char> buffer);

  void close() noexcept;

 private:
  friend std::expected<TcpStream, std::string> connect_tcp(std::string_view address, std::chrono::milliseconds timeout);
  friend std::expected<TcpStream, std::string> connect_tcp6(std::string_view address,
                                                            std::chrono::milliseconds timeout);
  explicit TcpStream(std::intptr_t socket) : socket_(socket) {}
  // A descriptor on POSIX, a SOCKET on Windows (whose sockets are not descriptors); -1 when closed.
  std::intptr_t socket_ = -1;
};

// Connects to `address`, an IPv4 socket address "a.b.c.d:port", waiting at most `timeout`.
std::expected<TcpStream, std::string> connect_tcp(std::string_view address, std::chrono::milliseconds timeout);

// Connects to `address`, an IPv6 socket address "[h:h::h]:port", waiting at most `timeout`.
std::expected<TcpStream, std::string> connect_tcp6(std::string_view address, std::chrono::milliseconds timeout);

}  // namespace ombrel::platform
