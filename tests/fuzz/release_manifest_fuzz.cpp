// Release manifests: the input is the response body; what is not JSON never
// reaches the reader. A manifest that is read holds a version that renders
// and parses back to itself, a date that parses again, and addresses in
// normal form.
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "platform/url.h"
#include "update/release_manifest.h"

using namespace ombrel;

namespace {

void check_url(const std::string& url, const std::string& body) {
  auto again = platform::parse_absolute_url(url);
  FUZZ_CHECK(again && again->text == url, url + " in " + body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = fuzz::as_text(data, size);
  const auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  auto manifest = update::read_release_manifest(value);
  const std::string seen(body);
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().empty(), seen);
    return 0;
  }
  const std::string version = manifest->version.to_string();
  auto reparsed = update::parse_semver(version);
  FUZZ_CHECK(reparsed && *reparsed == manifest->version && reparsed->to_string() == version, version);
  if (manifest->pub_date) {
    auto date = update::parse_rfc3339(manifest->pub_date->text);
    FUZZ_CHECK(date && date->unix_seconds() == manifest->pub_date->unix_seconds(), manifest->pub_date->text);
  }
  if (manifest->url) check_url(*manifest->url, seen);
  if (manifest->platforms) {
    for (const auto& [name, entry] : *manifest->platforms) check_url(entry.url, seen);
  } else {
    FUZZ_CHECK(manifest->url && manifest->signature, seen);
  }
  return 0;
}
