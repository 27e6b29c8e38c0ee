#include "platform/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

#include "platform/files.h"

namespace ombrel::platform {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a free port; accepting is the test's job.
class Listener {
 public:
  explicit Listener(int backlog = 8) {
    // SOCK_CLOEXEC keeps the listening socket out of any program the process starts.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address asks for any free port. A bind or listen failure aborts the
    // whole test program.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0) std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns the peer's descriptor, or -1 on failure; the caller closes it.
  int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Tcp, SendsAndReceivesOnAConnection) {
  Listener listener;
  auto stream = connect_tcp(listener.address(), 500ms);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(stream->send_all("ping").has_value());
  char got[8] = {};
  EXPECT_EQ(::recv(peer, got, sizeof got, 0), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
  ASSERT_EQ(::send(peer, "pong!", 5, 0), 5);
  std::array<char, 16> buffer{};
  // receive returns how many bytes it put in buffer, here 5 of the 16.
  auto n = stream->receive(buffer);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(std::string(buffer.data(), *n), "pong!");
  ::close(peer);
  n = stream->receive(buffer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0u) << "an orderly close reads as zero bytes";
}

TEST(Tcp, ReceiveGivesUpAfterItsTimeOut) {
  Listener listener;
  auto stream = connect_tcp(listener.address(), 500ms);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  const int peer = listener.accept();
  // With a 300 ms timeout and a peer that sends nothing, receive must fail with EAGAIN's text
  // rather than block.
  ASSERT_TRUE(stream->set_receive_timeout(300ms).has_value());
  std::array<char, 16> buffer{};
  const auto start = std::chrono::steady_clock::now();
  auto n = stream->receive(buffer);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), system_error_text(EAGAIN));
  // 290 ms rather than 300 ms leaves room for clock rounding while still showing the wait was not
  // skipped.
  EXPECT_GE(took, 290ms);
  ::close(peer);
}

TEST(Tcp, RefusedConnectionCarriesTheSystemText) {
  int port = 0;
  {
    Listener gone;  // take a free port and give it back
    port = std::stoi(gone.address().substr(10));
  }
  auto stream = connect_tcp("127.0.0.1:" + std::to_string(port), 500ms);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), system_error_text(ECONNREFUSED));
}

TEST(Tcp, ConnectGivesUpAfterItsTimeOut) {
  // A listener that never accepts and has a full queue drops further handshakes.
  Listener listener(0);
  std::vector<TcpStream> queued;
  for (int i = 0; i < 4; ++i) {
    auto s = connect_tcp(listener.address(), 200ms);
    if (!s) {
      EXPECT_EQ(s.error(), system_error_text(ETIMEDOUT));
      return;
    }
    // Kept open so each connection goes on holding its place in the queue.
    queued.push_back(std::move(*s));
  }
  // Reached only if four connections all succeeded, which would mean the queue never filled.
  FAIL() << "every connection was taken; the queue never filled";
}

TEST(Tcp, OnlyIpv4SocketAddressesAreAccepted) {
  // A host name, a missing or empty port, 65536 (one above the largest port), trailing letters, an
  // IPv6 form, a plus sign and an empty host must all fail in parsing.
  for (const std::string bad : {"localhost:3737", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:37x",
                                "[::1]:3737", "127.0.0.1:+80", ":3737"}) {
    SCOPED_TRACE(bad);
    auto stream = connect_tcp(bad, 100ms);
    ASSERT_FALSE(stream.has_value());
    // The message quotes the whole input as given.
    EXPECT_EQ(stream.error(), "invalid IPv4 socket address: " + bad);
  }
}

}  // namespace
}  // namespace ombrel::platform
