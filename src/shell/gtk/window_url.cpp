// Window addresses are parsed by GLib's URI parser, which the windowing stack
// already has loaded, with the scheme-specific normalisation a browser applies.
#include <glib.h>

#include "shell/shell.h"

namespace ombrel::shell {

std::expected<std::string, std::string> parse_window_url(std::string_view text) {
  const std::string input(text);
  if (input.find('\0') != std::string::npos) return std::unexpected(std::string("URI contains a NUL character"));
  GError* error = nullptr;
  GUri* uri =
      g_uri_parse(input.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_ENCODED), &error);
  if (uri == nullptr) {
    std::string reason = error != nullptr ? error->message : "invalid URI";
    g_clear_error(&error);
    return std::unexpected(std::move(reason));
  }
  char* normalised = g_uri_to_string(uri);
  std::string out = normalised;
  g_free(normalised);
  g_uri_unref(uri);
  return out;
}

}  // namespace ombrel::shell
