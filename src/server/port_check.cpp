#include "server/port_check.h"

#include <chrono>

#include "config/identity.h"
#include "platform/tcp.h"

namespace ombrel::server {
namespace {

// A loopback connect is answered at once; only a listener whose queue is full leaves it waiting.
constexpr std::chrono::milliseconds kConnectTimeout{500};

}  // namespace

std::expected<void, std::string> check_port_free(int port) {
  const std::string port_text = std::to_string(port);
  const bool taken =
      platform::connect_tcp(std::string(config::kServerBindHost) + ":" + port_text, kConnectTimeout).has_value() ||
      platform::connect_tcp6("[::1]:" + port_text, kConnectTimeout).has_value();
  if (taken) return std::unexpected("port " + port_text + " is already in use by another program");
  return {};
}

}  // namespace ombrel::server
