// Window addresses are parsed by GLib's URI parser, which the windowing stack
// already has loaded, with the scheme-specific normalisation a browser applies.
#include <glib.h>

#include "shell/gtk/g_owned.h"
#include "shell/shell.h"

namespace ombrel::shell {

std::expected<std::string, std::string> parse_window_url(std::string_view text) {
  const std::string input(text);
  if (input.find('\0') != std::string::npos) return std::unexpected(std::string("URI contains a NUL character"));
  GError* raw_error = nullptr;
  gtk::GOwned<GUri, g_uri_unref> uri(g_uri_parse(
      input.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_ENCODED), &raw_error));
  gtk::GErrorOwned error(raw_error);
  if (!uri) return std::unexpected(std::string(error ? error->message : "invalid URI"));
  gtk::GCharOwned normalised(g_uri_to_string(uri.get()));
  return std::string(normalised.get());
}

}  // namespace ombrel::shell
