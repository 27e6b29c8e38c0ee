#pragma once
// Before the server starts, nothing else may accept connections on its port:
// the window would be handed to whatever answers there, on either loopback
// address the window's host name may resolve to.

#include <expected>
#include <string>

#include "config/identity.h"

namespace ombrel::server {

// Fails with "port <port> is already in use by another program" when a
// connection to 127.0.0.1:<port> or [::1]:<port> is accepted. Sends nothing.
std::expected<void, std::string> check_port_free(int port = config::kServerPort);

}  // namespace ombrel::server
