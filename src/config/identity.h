#pragma once
// Who the product is on this machine: the facts that name its folders and
// its server's address. Header-only and without dependencies, so that every
// subsystem can take them from here.

#include <string>
#include <string_view>

namespace ombrel::config {

// Names the application-data folder (and the update folder below APPDATA).
inline constexpr std::string_view kIdentifier = "com.ombrel.desktop";
// The identifier a former installation of the product was made under.
inline constexpr std::string_view kFormerIdentifier = "com.corvello.desktop";

// The server's loopback port: given to the server, probed, shown in the window.
inline constexpr int kServerPort = 3737;
// Where the readiness probe connects (the server binds the numeric address).
inline constexpr std::string_view kServerBindHost = "127.0.0.1";
// The window's address names the host `localhost`, never the numeric address:
// the pages' grant matches only that name.
inline constexpr std::string_view kWindowHost = "localhost";

// The server's pages as the window shows them: "http://localhost:3737".
inline std::string server_origin() { return "http://" + std::string(kWindowHost) + ":" + std::to_string(kServerPort); }

// Where the readiness probe connects: "127.0.0.1:3737".
inline std::string probe_address() { return std::string(kServerBindHost) + ":" + std::to_string(kServerPort); }

}  // namespace ombrel::config
