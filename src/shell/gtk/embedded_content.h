#pragma once
// The application's own content: served from the "ombrel" URI scheme with
// the content security policy attached.

#include <expected>
#include <string>
#include <string_view>

#include "shell/shell.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace ombrel::shell::gtk {

inline constexpr std::string_view kContentScheme = "ombrel";
inline constexpr std::string_view kContentOrigin = "ombrel://localhost";

// "index.html" -> "ombrel://localhost/index.html"; absolute URLs unchanged.
std::string resolve_content_url(const std::string& url);

// The bytes of an asset as served (brotli streams decompressed).
std::expected<std::string, std::string> asset_bytes(const Asset& asset);

// Registers the scheme on `context`; `assets` and `csp` must outlive it.
void register_content_scheme(WebKitWebContext* context, const AssetTable* assets, const std::string* csp);

}  // namespace ombrel::shell::gtk
