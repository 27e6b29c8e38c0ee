#pragma once
// Absolute-URL parsing and normalising (libcurl's URL API), shared by the
// window code, the configuration and the updater.

#include <expected>
#include <string>
#include <string_view>

namespace ombrel::platform {

struct Url {
  std::string text;    // normalised text form ("http://localhost:3737" -> "http://localhost:3737/")
  std::string scheme;  // lower case
};

// Parses `text` as an absolute URL. Hierarchical URLs ("scheme://...") go
// through libcurl, which normalises them; URLs with an opaque path
// ("data:...", "mailto:...") are checked for a valid scheme and kept as
// they are. Spaces (and bytes above 0x7F) in a hierarchical URL are
// percent-encoded; http and https need a host ("//"); a NUL is refused
// everywhere. The error is the parser's reason.
std::expected<Url, std::string> parse_absolute_url(std::string_view text);

}  // namespace ombrel::platform
