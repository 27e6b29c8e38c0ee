#pragma once
// The release manifest (latest.json) served by every release endpoint.

#include <expected>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "update/rfc3339.h"
#include "update/semver.h"

namespace ombrel::update {

struct PlatformEntry {
  std::string url;        // absolute URL, normalised
  std::string signature;  // Base64 of a minisign signature file
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Present (possibly empty) for the per-platform form; nullopt for the single form.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;  // single form; also kept when valid beside "platforms"
  std::optional<std::string> signature;
};

// Reads either form (object, or the six-value array) and returns the first
// error in the order the release tooling documents.
std::expected<ReleaseManifest, std::string> read_release_manifest(const nlohmann::json& value);

}  // namespace ombrel::update
