// Without a web view of its own, this build reads window addresses with the
// URL parser the updater uses, which normalises them the same way
// ("http://localhost:3737" becomes "http://localhost:3737/").
#include "platform/url.h"
#include "shell/shell.h"

namespace ombrel::shell {

std::expected<std::string, std::string> parse_window_url(std::string_view text) {
  auto url = platform::parse_absolute_url(text);
  if (!url) return std::unexpected(url.error());
  return std::move(url->text);
}

}  // namespace ombrel::shell
