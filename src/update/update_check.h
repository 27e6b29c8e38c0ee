#pragma once
// The update check: ask the channel's release endpoints in order, read the
// first usable manifest and decide whether it offers a newer release.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/release_manifest.h"
#include "update/updater_settings.h"

namespace ombrel::update {

// Everything the set-up gathers from the configuration, the package
// information and the running process; plain values so tests can set them.
struct UpdaterConfig {
  // Every setting but the endpoints, which each request brings.
  UpdaterSettings settings;
  // Where the running program lives; empty: ask the OS.
  std::function<std::expected<std::filesystem::path, std::string>()> executable_path;
};

// Largest manifest body read; a bigger one ends the check like an unreadable body.
inline constexpr std::size_t kMaxManifestSize = std::size_t{16} << 20;

// Most JSON values accepted in a manifest. The JSON library spends about
// 80 bytes on each (measured: 16 MiB of "[{},{},...]" took 460 MiB), so the
// byte cap alone does not bound memory; this does, to about 8 MiB. A real
// manifest with 50 platforms holds a few hundred values.
inline constexpr std::size_t kMaxManifestValues = 100000;

// Deepest JSON nesting accepted in a manifest. Deeper documents are refused
// before they reach code that walks them recursively.
inline constexpr std::size_t kMaxManifestDepth = 256;

// Giving the updater the channel's endpoints: unless insecure transport is
// allowed every address must be https. Reported after "endpoint: ".
std::expected<void, std::string> check_endpoint_schemes(const std::vector<std::string>& endpoints,
                                                        const TransportPolicy& transport);

// Completing the set-up. Reported after "build: ".
std::expected<UpdaterSettings, std::string> build_updater(const UpdaterConfig& config,
                                                          std::vector<std::string> endpoints);

// Both set-up steps. The error is the job's message, already labelled:
// "endpoint: ..." or "build: ...".
std::expected<UpdaterSettings, std::string> prepare_updater(const UpdaterConfig& config,
                                                            std::vector<std::string> endpoints);

// The running version as sent in templated URLs: control bytes, bytes of
// 0x80 and above, and "+" percent-encoded ("1.0.0+7" -> "1.0.0%2B7").
std::string encode_version(std::string_view version_text);

// The endpoint's URL text with the {{current_version}}, {{target}}, {{arch}}
// and {{bundle_type}} placeholders (percent-encoded forms first) replaced.
std::string render_endpoint(std::string_view endpoint, const UpdaterSettings& settings);

// The platform keys looked up, in order: target-arch-kind (with a kind), target-arch.
std::vector<std::string> platform_keys(const UpdaterSettings& settings);

// A manifest as read from an endpoint, with the JSON it came as.
struct FetchedManifest {
  ReleaseManifest manifest;
  nlohmann::json raw;
};

// The transport: asks the endpoints in order under the fall-back rules and
// returns the first usable manifest; nullopt when an endpoint answered 204
// (nothing to offer). The error is reported after "check: ".
std::expected<std::optional<FetchedManifest>, std::string> fetch_release_manifest(const UpdaterSettings& settings);

// The decision, pure: an offer when the manifest's release is newer than the
// running one and has an entry for this platform; nullopt when it is not
// newer; the error when no platform entry fits.
std::expected<std::optional<UpdateOffer>, std::string> decide_update(FetchedManifest fetched,
                                                                     const UpdaterSettings& settings);

// Both: nullopt means no newer release. The error is reported after "check: ".
std::expected<std::optional<UpdateOffer>, std::string> check_for_update(const UpdaterSettings& settings);

}  // namespace ombrel::update
