#pragma once
// The application's own content, independent of the backend that serves it:
// addresses below "<scheme>://localhost/" and the bytes of each asset.

#include <expected>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace ombrel::shell {

// The one host name the embedded content is served under.
inline constexpr std::string_view kContentHost = "localhost";

// "ombrel" -> "ombrel://localhost".
std::string content_origin(std::string_view scheme);

// "index.html" -> "<scheme>://localhost/index.html"; absolute URLs unchanged.
std::string resolve_content_url(std::string_view scheme, const std::string& url);

// The bytes of an asset as served (brotli streams decompressed).
std::expected<std::string, std::string> asset_bytes(const Asset& asset);

}  // namespace ombrel::shell
