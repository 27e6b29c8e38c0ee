#pragma once
// What the updater works with during one install request, and what a
// successful check hands to the download-and-install stage.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/semver.h"

namespace ombrel::update {

enum class InstallMode { BasicUi, Quiet, Passive };

// How the HTTP client treats transport security. All off = full verification.
struct TransportPolicy {
  bool insecure_transport_allowed = false;  // http:// endpoints accepted
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::string ca_bundle;  // empty: the system's trust store
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // absolute URLs, tried in order
  std::string pubkey;                  // Base64 of a minisign public-key file
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;  // configured extra installer arguments
  TransportPolicy transport;
  Headers headers;           // extra request headers
  std::string product_name;  // "Ombrel"
  SemVer running_version;
  std::vector<std::string> running_args;      // arguments of the running program, without its path
  std::string target;                         // "windows", "linux", ...
  std::string arch;                           // "x86_64"
  std::optional<std::string> packaging_mark;  // installer kind this copy was packaged as; nullopt for none
  std::function<void()> pre_exit_cleanup;     // run right before the installer starts
  // Limit on the whole check over all endpoints: a server that trickles a
  // byte now and then must not hold it (and the watcher) for ever. The
  // download has no such limit; it keeps the stall rule.
  std::chrono::milliseconds check_time_limit{std::chrono::seconds(60)};
};

struct UpdateOffer {
  std::string version;  // release version as semver text
  std::string running_version;
  std::optional<std::string> date;  // pub_date as read, when present
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  nlohmann::json raw_manifest;
  UpdaterSettings settings;
};

}  // namespace ombrel::update
