#pragma once
// Settings fixed when the executable is built (CMake cache options).

#include <string_view>

namespace ombrel::config {

struct BuildSettings {
  std::string_view update_server_origin;  // the maker's update server
  std::string_view release_repository;    // release repository on the code host
  std::string_view code_host_api_origin;
  std::string_view code_host_web_origin;
  std::string_view code_host_download_origin;
  std::string_view update_pubkey;     // Base64 of a minisign public-key file
  std::string_view packaging_mark;    // installer kind; empty for none
  std::string_view update_ca_bundle;  // empty: the system's trust store
};

// The settings of this executable: defined by the generated source that only
// the executable (or a test program) compiles in, and handed from `main` to
// the application, so no library depends on which variant is linked.
const BuildSettings& build_settings();

}  // namespace ombrel::config
