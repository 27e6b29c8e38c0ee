/*
 * Sets up the updater and runs the update check. prepare_updater checks endpoint schemes and then
 * builds UpdaterSettings from the configuration, labelling each error with its step.
 * check_for_update calls fetch_release_manifest, which fills each endpoint's placeholders,
 * requests it under one shared time budget, and pre-scans the capped body before JSON parsing. It
 * returns the first manifest that read_release_manifest accepts, and decide_update then compares
 * versions and picks the platform entry. Some failures move on to the next endpoint; others end
 * the whole check at once.
 */
#include "update/update_check.h"

#include <algorithm>
#include <utility>

#include "platform/paths.h"
#include "platform/url.h"
#include "update/http_client.h"

namespace ombrel::update {
namespace {
using nlohmann::json;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that itself contains `from` is not
  // replaced again.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

struct JsonShape {
  std::size_t deepest = 0;
  std::size_t values = 0;  // containers and separators: at least the values but one
};

// Depth of the deepest array or object and a count of the values, both
// outside strings; stops once the depth passes `depth_limit` or the count
// passes `value_limit`.
JsonShape json_shape(std::string_view text, std::size_t depth_limit, std::size_t value_limit) {
  std::size_t depth = 0;
  JsonShape shape;
  std::size_t& deepest = shape.deepest;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    // Only quotes, brackets, braces and commas outside strings matter. Inside a string, a
    // backslash escapes the next byte, so \" does not end the string.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // Each opening bracket and each comma counts as one value: "[1,2,3]" counts 3 while holding
      // four values. The scan returns as soon as a limit is passed, so an oversized body is not
      // scanned to its end.
      if (deepest > depth_limit || ++shape.values > value_limit) return shape;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',' && ++shape.values > value_limit) {
      return shape;
    }
  }
  return shape;
}

// The JSON reader's message without its "[json.exception...] " tag.
std::string json_error_text(const std::exception& e) {
  std::string_view what = e.what();
  // Turns "[json.exception.parse_error.101] parse error ..." into "parse error ..."; a message
  // without the tag is kept whole.
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::expected<json, std::string> parse_body(const std::string& body) {
  // The pre-scan runs before json::parse so that too deep or too large documents are refused
  // before any tree is built.
  const JsonShape shape = json_shape(body, kMaxManifestDepth, kMaxManifestValues);
  if (shape.deepest > kMaxManifestDepth) {
    return std::unexpected("JSON nesting deeper than " + std::to_string(kMaxManifestDepth) + " levels");
  }
  if (shape.values > kMaxManifestValues) {
    return std::unexpected("JSON with more than " + std::to_string(kMaxManifestValues) + " values");
  }
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return std::unexpected(json_error_text(e));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while parsing the release JSON"));
  }
}

std::string quoted_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += '"' + keys[i] + '"';
  }
  return out + "]";
}

}  // namespace

std::expected<void, std::string> check_endpoint_schemes(const std::vector<std::string>& endpoints,
                                                        const TransportPolicy& transport) {
  // With insecure transport allowed no endpoint is parsed here, so malformed ones surface only
  // when fetch_release_manifest parses the rendered URL.
  if (transport.insecure_transport_allowed) return {};
  for (const auto& endpoint : endpoints) {
    auto url = platform::parse_absolute_url(endpoint);
    if (!url) return std::unexpected(url.error());
    if (url->scheme != "https") {
      return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
    }
  }
  return {};
}

std::expected<UpdaterSettings, std::string> build_updater(const UpdaterConfig& config,
                                                          std::vector<std::string> endpoints) {
  if (endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
  // An empty std::function falls back to platform::executable_path().
  auto exe = config.executable_path ? config.executable_path() : platform::executable_path();
  if (!exe) return std::unexpected(exe.error());
  // The updater unpacks next to the program; a program path without a parent
  // directory leaves it nowhere to go.
  if (exe->empty() || !exe->has_relative_path()) {
    return std::unexpected(std::string("Failed to determine updater package extract path."));
  }
  // Copies every setting from the configuration and replaces only the endpoints.
  UpdaterSettings settings = config.settings;
  settings.endpoints = std::move(endpoints);
  return settings;
}

std::expected<UpdaterSettings, std::string> prepare_updater(const UpdaterConfig& config,
                                                            std::vector<std::string> endpoints) {
  if (auto ok = check_endpoint_schemes(endpoints, config.settings.transport); !ok) {
    return std::unexpected("endpoint: " + ok.error());
  }
  auto settings = build_updater(config, std::move(endpoints));
  if (!settings) return std::unexpected("build: " + settings.error());
  return settings;
}

std::string encode_version(std::string_view version_text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version_text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || ch == '+') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string render_endpoint(std::string_view endpoint, const UpdaterSettings& settings) {
  const std::string version = encode_version(settings.running_version.to_string());
  // Without a packaging mark, {{bundle_type}} becomes "unknown", while platform_keys leaves out
  // the kind key altogether.
  const std::string kind = settings.packaging_mark.value_or("unknown");
  std::string url(endpoint);
  // Templates are filled whether their braces were written plainly or percent-encoded as %7B and
  // %7D. The version is percent-encoded; target, arch and kind are inserted as they are.
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", settings.target);
  replace_all(url, "%7B%7Barch%7D%7D", settings.arch);
  replace_all(url, "%7B%7Bbundle_type%7D%7D", kind);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", settings.target);
  replace_all(url, "{{arch}}", settings.arch);
  replace_all(url, "{{bundle_type}}", kind);
  return url;
}

std::vector<std::string> platform_keys(const UpdaterSettings& settings) {
  std::vector<std::string> keys;
  // For target "linux", arch "x86_64" and mark "pkg" this gives ["linux-x86_64-pkg",
  // "linux-x86_64"], so the more specific key is looked up first.
  if (settings.packaging_mark) keys.push_back(settings.target + "-" + settings.arch + "-" + *settings.packaging_mark);
  keys.push_back(settings.target + "-" + settings.arch);
  return keys;
}

std::expected<std::optional<FetchedManifest>, std::string> fetch_release_manifest(const UpdaterSettings& settings) {
  HttpGetOptions options;
  options.headers = settings.headers;
  // Header names are matched case-insensitively, so a caller's "accept" header of any case
  // replaces the default.
  const bool has_accept =
      std::ranges::any_of(settings.headers, [](const auto& h) { return iequals(h.first, "Accept"); });
  if (!has_accept) options.headers.emplace_back("Accept", "application/json");
  options.transport = settings.transport;
  options.max_body = kMaxManifestSize;
  options.discard_non_success_body = true;

  // One deadline covers all endpoints. Each request gets only the time left, rounded up to whole
  // milliseconds so a sub-millisecond remainder does not become zero.
  const auto deadline = std::chrono::steady_clock::now() + settings.check_time_limit;
  std::optional<std::string> last_error;
  for (const auto& endpoint : settings.endpoints) {
    auto url = platform::parse_absolute_url(render_endpoint(endpoint, settings));
    // A URL that fails to parse after rendering ends the whole check instead of moving on.
    if (!url) return std::unexpected(url.error());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      last_error = "the update check took longer than " + std::to_string(settings.check_time_limit.count()) + " ms";
      break;
    }
    options.total_timeout = left;

    auto response = http_get(url->text, options);
    if (!response) {
      // No status means the request itself failed: the error is recorded and the next endpoint is
      // tried. A non-2xx status moves on without recording anything. A 2xx status whose body could
      // not be read ends the check.
      const auto& status = response.error().status;
      if (!status) {
        last_error = response.error().text;  // the request failed; try the next endpoint
        continue;
      }
      if (*status < 200 || *status > 299) continue;
      return std::unexpected(response.error().text);  // the body could not be read
    }
    if (response->status < 200 || response->status > 299) continue;
    // A 204 answer is handled before parsing, since it needs no body.
    if (response->status == 204) return std::nullopt;

    auto value = parse_body(response->body);
    // A body that is not acceptable JSON ends the check, while JSON that is not a valid manifest
    // records its error and tries the next endpoint.
    if (!value) return std::unexpected(value.error());
    auto read = read_release_manifest(*value);
    if (!read) {
      last_error = read.error();
      continue;
    }
    return FetchedManifest{std::move(*read), std::move(*value)};
  }
  // The last recorded error wins. If every endpoint answered with non-2xx statuses, nothing was
  // recorded and the generic message is returned.
  if (last_error) return std::unexpected(*last_error);
  return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
}

std::expected<std::optional<UpdateOffer>, std::string> decide_update(FetchedManifest fetched,
                                                                     const UpdaterSettings& settings) {
  const ReleaseManifest& manifest = fetched.manifest;
  // Only a strictly greater version is offered. Under the total order, an identical version gives
  // nullopt, and "0.3.2+1" is offered over a running "0.3.2".
  if (!(manifest.version > settings.running_version)) return std::nullopt;

  UpdateOffer offer;
  if (manifest.platforms) {
    const auto keys = platform_keys(settings);
    const PlatformEntry* found = nullptr;
    // Keys are tried in platform_keys order, and the first one present wins.
    for (const auto& key : keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        found = &it->second;
        break;
      }
    }
    if (!found) {
      return std::unexpected("None of the fallback platforms `" + quoted_list(keys) +
                             "` were found in the response `platforms` object");
    }
    offer.download_url = found->url;
    offer.signature = found->signature;
  } else {
    // Expects url and signature to be set whenever the manifest has no platforms map.
    offer.download_url = *manifest.url;
    offer.signature = *manifest.signature;
  }
  offer.version = manifest.version.to_string();
  offer.running_version = settings.running_version.to_string();
  // The date is passed on as the original text, not reformatted.
  if (manifest.pub_date) offer.date = manifest.pub_date->text;
  offer.notes = manifest.notes;
  offer.raw_manifest = std::move(fetched.raw);
  offer.settings = settings;
  return offer;
}

std::expected<std::optional<UpdateOffer>, std::string> check_for_update(const UpdaterSettings& settings) {
  auto fetched = fetch_release_manifest(settings);
  if (!fetched) return std::unexpected(fetched.error());
  // An endpoint's 204 answer passes through as nullopt, the same result as no newer release.
  if (!*fetched) return std::nullopt;
  return decide_update(std::move(**fetched), settings);
}

}  // namespace ombrel::update
