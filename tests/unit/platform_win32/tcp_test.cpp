// TCP on Windows: a real listening socket on 127.0.0.1.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/tcp.h"
#include "support.h"

namespace ombrel::platform {
namespace {

using namespace std::chrono_literals;

// A listening socket on a free loopback port, closed at the end.
struct Listener {
  SOCKET s = INVALID_SOCKET;
  int port = 0;
  Listener() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(s, 4);
    int length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::closesocket(s); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST(Win32Tcp, SendReceiveAndTimeOut) {
  Listener listener;
  auto stream = connect_tcp(listener.address(), 2000ms);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // connect_tcp has already returned, so the connection is waiting in the listen queue.
  SOCKET peer = ::accept(listener.s, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);

  ASSERT_TRUE(stream->send_all("GET / HTTP/1.1\r\n\r\n").has_value());
  char got[64] = {};
  // 18 is the length of the request sent above: 14 bytes of request line plus two CRLF pairs.
  EXPECT_EQ(::recv(peer, got, sizeof got, 0), 18);
  ::send(peer, "HTTP/1.1 200 OK", 15, 0);
  char buffer[64];
  auto n = stream->receive(buffer);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(std::string(buffer, *n), "HTTP/1.1 200 OK");

  // The peer sends nothing more, so the next receive must give up after 200 ms with WSAETIMEDOUT.
  // The error is judged by its code suffix, since message texts differ between Windows and Wine.
  ASSERT_TRUE(stream->set_receive_timeout(200ms).has_value());
  auto late = stream->receive(buffer);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().ends_with(test::error_code_suffix(WSAETIMEDOUT))) << late.error();

  ::closesocket(peer);
  // After the peer closes, receive reports the orderly end as zero bytes rather than as an error.
  auto closed = stream->receive(buffer);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, 0u);
}

TEST(Win32Tcp, RefusedAndInvalidAddresses) {
  int port = 0;
  {
    Listener gone;  // a port that was free a moment ago and has no listener now
    port = gone.port;
  }
  auto refused = connect_tcp("127.0.0.1:" + std::to_string(port), 2000ms);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().ends_with(test::error_code_suffix(WSAECONNREFUSED))) << refused.error();

  // A host name is refused as text, since only numeric IPv4 addresses are accepted.
  auto invalid = connect_tcp("localhost:80", 100ms);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "invalid IPv4 socket address: localhost:80");
}

}  // namespace
}  // namespace ombrel::platform
