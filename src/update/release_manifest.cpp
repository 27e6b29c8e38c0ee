/*
 * Turns a parsed JSON release manifest into a ReleaseManifest. It accepts either an object with
 * named members or an array of six values in fixed order. members_of reduces both forms to one
 * Members record of pointers, with JSON null counted as absent except for the version and name
 * keys. read_release_manifest then checks and converts each member in turn and stops at the first
 * error, whose message names the field. The manifest must carry either a platforms map, each entry
 * read by read_platform_entry, or both a top-level url and signature.
 */
#include "update/release_manifest.h"

#include "platform/url.h"

namespace ombrel::update {
namespace {
using nlohmann::json;

// Member lookup where null counts as absent.
const json* member(const json& object, const char* name) {
  // An optional member set to null is skipped rather than type-checked.
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// For example "invalid type: number, expected a string for `notes`".
std::string type_error(const json& value, std::string_view expected) {
  return std::string("invalid type: ") + value.type_name() + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_string(const json& value, const char* what) {
  if (!value.is_string()) return std::unexpected(type_error(value, "a string for `" + std::string(what) + "`"));
  return value.get<std::string>();
}

std::expected<std::string, std::string> read_url(const json& value, const std::string& where) {
  if (!value.is_string()) return std::unexpected(type_error(value, ("a URL string for " + where)));
  // The stored value is the parsed URL's text, not the raw JSON string.
  auto url = platform::parse_absolute_url(value.get_ref<const std::string&>());
  if (!url) return std::unexpected("invalid value for " + where + ": " + url.error());
  return url->text;
}

// An entry is an object with url and signature, or an array [url, signature] in which null counts
// as missing. The url is checked fully before the signature's presence, so an entry lacking both
// reports the url.
std::expected<PlatformEntry, std::string> read_platform_entry(const std::string& key, const json& value) {
  const std::string where = "the `platforms` entry `" + key + "`";
  const json* url = nullptr;
  const json* signature = nullptr;
  if (value.is_object()) {
    url = member(value, "url");
    signature = member(value, "signature");
  } else if (value.is_array()) {
    if (value.size() != 2) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + " of " + where +
                             ", expected [url, signature]");
    }
    url = value[0].is_null() ? nullptr : &value[0];
    signature = value[1].is_null() ? nullptr : &value[1];
  } else {
    return std::unexpected(type_error(value, ("an object with `url` and `signature` for " + where)));
  }
  if (!url) return std::unexpected("missing field `url` in " + where);
  auto url_text = read_url(*url, "`url` in " + where);
  if (!url_text) return std::unexpected(url_text.error());
  if (!signature) return std::unexpected("missing field `signature` in " + where);
  if (!signature->is_string()) {
    return std::unexpected(type_error(*signature, ("a string for `signature` in " + where)));
  }
  // The signature text is kept as given; it is decoded only when verified.
  return PlatformEntry{std::move(*url_text), signature->get<std::string>()};
}

// The six members, from either form. `present_*` tell apart absent and null.
struct Members {
  const json* version = nullptr;
  // True whenever the key exists, even with a null value; in the array form true only when the
  // first value is not null.
  bool has_version = false;
  bool has_name = false;
  const json* notes = nullptr;
  const json* pub_date = nullptr;
  const json* platforms = nullptr;
  const json* url = nullptr;
  const json* signature = nullptr;
};

std::expected<Members, std::string> members_of(const json& value) {
  Members m;
  if (value.is_object()) {
    // A null "version" or "name" is present all the same: both together are
    // a duplicate, and a null one alone is a version of the wrong type.
    const auto version = value.find("version");
    const auto name = value.find("name");
    m.has_version = version != value.end();
    m.has_name = name != value.end();
    // Points at "version" when present, otherwise at "name", so a null value still gives a
    // non-null pointer here.
    m.version = m.has_version ? &*version : m.has_name ? &*name : nullptr;
    m.notes = member(value, "notes");
    m.pub_date = member(value, "pub_date");
    m.platforms = member(value, "platforms");
    m.url = member(value, "url");
    m.signature = member(value, "signature");
    return m;
  }
  if (value.is_array()) {
    // The array form has no name slot, so has_name stays false.
    if (value.size() != 6) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected a release manifest array of 6 values "
                             "(version, notes, pub_date, platforms, url, signature)");
    }
    auto at = [&](std::size_t i) { return value[i].is_null() ? nullptr : &value[i]; };
    m.version = at(0);
    m.has_version = m.version != nullptr;
    m.notes = at(1);
    m.pub_date = at(2);
    m.platforms = at(3);
    m.url = at(4);
    m.signature = at(5);
    return m;
  }
  return std::unexpected(type_error(value, "a release manifest object"));
}

}  // namespace

std::expected<ReleaseManifest, std::string> read_release_manifest(const json& value) {
  auto read = members_of(value);
  if (!read) return std::unexpected(read.error());
  const Members& m = *read;
  ReleaseManifest manifest;

  // In the array form a null first value lands here as a missing version.
  if (!m.has_version && !m.has_name) return std::unexpected(std::string("missing field `version`"));
  if (m.has_version && m.has_name) return std::unexpected(std::string("duplicate field `version`"));
  // Either flag being set guarantees a pointer here; a null value fails with "invalid type: null".
  if (!m.version->is_string()) return std::unexpected(type_error(*m.version, "a semantic version string"));
  std::string_view version_text = m.version->get_ref<const std::string&>();
  // Release tags are often written "v1.2.3"; every leading "v" goes.
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto version = parse_semver(version_text);
  if (!version) return std::unexpected(version.error());
  manifest.version = std::move(*version);

  if (m.notes) {
    auto notes = read_string(*m.notes, "notes");
    if (!notes) return std::unexpected(notes.error());
    manifest.notes = std::move(*notes);
  }

  if (m.pub_date) {
    if (!m.pub_date->is_string()) {
      return std::unexpected("invalid value for `pub_date`: " +
                             type_error(*m.pub_date, "an RFC 3339 date-time string"));
    }
    auto date = parse_rfc3339(m.pub_date->get_ref<const std::string&>());
    if (!date) return std::unexpected("invalid value for `pub_date`: " + date.error());
    manifest.pub_date = std::move(*date);
  }

  // Top-level url and signature must be well-formed whenever they are present,
  // even in the per-platform form where they are not used.
  if (m.url) {
    auto url = read_url(*m.url, "`url`");
    if (!url) return std::unexpected(url.error());
    manifest.url = std::move(*url);
  }
  if (m.signature) {
    auto signature = read_string(*m.signature, "signature");
    if (!signature) return std::unexpected(signature.error());
    manifest.signature = std::move(*signature);
  }

  // When platforms is present, the top-level url and signature are optional; they are still
  // validated above if given.
  if (m.platforms) {
    if (!m.platforms->is_object()) {
      return std::unexpected(type_error(*m.platforms, "an object for `platforms`"));
    }
    // One bad entry refuses the whole manifest, whichever platform it is for.
    std::map<std::string, PlatformEntry> platforms;
    // Entries are read in the JSON object's order, and the first failing one is the one reported.
    for (const auto& [key, entry] : m.platforms->items()) {
      auto read_entry = read_platform_entry(key, entry);
      if (!read_entry) return std::unexpected(read_entry.error());
      platforms.emplace(key, std::move(*read_entry));
    }
    manifest.platforms = std::move(platforms);
  } else {
    // Without platforms both top-level fields are required, and a missing url is reported before a
    // missing signature.
    if (!manifest.url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
    if (!manifest.signature) {
      return std::unexpected(std::string("the `signature` field was not set on the updater response"));
    }
  }
  return manifest;
}

}  // namespace ombrel::update
