#include "server/port_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace ombrel::server {
namespace {

// A listener on [::1]:`port` (IPv6 only) that never accepts: the kernel
// completes connections into its queue, which is what a connect sees.
class Ipv6Listener {
 public:
  // IPV6_V6ONLY keeps this socket off the IPv4 side of the port, so only the [::1] listener can
  // make the check fail. `ok_` records whether bind and listen both succeeded.
  explicit Ipv6Listener(int port) {
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
  }
  ~Ipv6Listener() { ::close(fd_); }
  Ipv6Listener(const Ipv6Listener&) = delete;
  Ipv6Listener& operator=(const Ipv6Listener&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(PortCheck, AFreePortPasses) { EXPECT_TRUE(check_port_free(test::unused_port()).has_value()); }

TEST(PortCheck, AListenerOnEitherLoopbackAddressIsNamedAndGetsNoBytes) {
  {
    SCOPED_TRACE("127.0.0.1");
    // The handler records what each connection sent. One recorded empty request means the check
    // connected once and sent no bytes.
    test::LoopbackServer squatter([&](int fd, int) { squatter.read_request(fd); });
    const auto checked = check_port_free(squatter.port());
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "port " + std::to_string(squatter.port()) + " is already in use by another program");
    ASSERT_TRUE(test::eventually([&] { return squatter.requests().size() == 1; }));
    EXPECT_EQ(squatter.requests()[0], "") << "the check sent bytes";
  }
  {
    SCOPED_TRACE("[::1]");
    const int port = test::unused_port();
    Ipv6Listener squatter(port);
    // Without an IPv6 loopback the bind fails, and the rest of the test is skipped.
    if (!squatter.ok()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    const auto checked = check_port_free(port);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "port " + std::to_string(port) + " is already in use by another program");
  }
}

}  // namespace
}  // namespace ombrel::server
