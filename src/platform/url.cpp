/*
 * Checks and normalises absolute URLs. A NUL is refused first. Then the scheme is checked and
 * lower-cased here. Text with an authority ("//") goes whole through a libcurl URL handle and is
 * read back normalised; any other text is kept unchanged as an opaque URL. The curl library is
 * looked up before anything else, so even an opaque URL fails when it is not available. Every
 * error text comes from curl's url_strerror except the one for a missing scheme.
 */
#include "platform/url.h"

#include "platform/curl_library.h"

#include <algorithm>
#include <cctype>

namespace ombrel::platform {
namespace {

// A scheme starts with a letter, then takes letters, digits, '+', '-' or '.': "svn+ssh" passes,
// "1http" fails on its first character.
bool scheme_char(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalpha(u)) return true;
  return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

}  // namespace

std::expected<Url, std::string> parse_absolute_url(std::string_view text) {
  const auto library = curl_library();
  if (!library) return std::unexpected(library.error());
  const CurlLibrary& curl = **library;
  // A NUL would silently cut the text short wherever it is handed on.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(curl.url_strerror(CURLUE_MALFORMED_INPUT)));
  }
  // The first colon ends the scheme; no colon, or one at the very start as in ":x", means there is
  // no scheme.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return std::unexpected(std::string("relative URL without a base"));
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(text[i], i == 0)) return std::unexpected(std::string(curl.url_strerror(CURLUE_BAD_SCHEME)));
  }
  std::string scheme(text.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  const std::string_view rest = text.substr(colon + 1);
  // Web addresses always name a host; "https:host/path" is no opaque path.
  if (!rest.starts_with("//") && (scheme == "http" || scheme == "https")) {
    return std::unexpected(std::string(curl.url_strerror(CURLUE_NO_HOST)));
  }
  if (!rest.starts_with("//")) {
    // An opaque path: nothing for a hierarchical parser to normalise.
    if (text.find_first_of(std::string_view("\0\r\n\t", 4)) != std::string_view::npos) {
      return std::unexpected(std::string(curl.url_strerror(CURLUE_MALFORMED_INPUT)));
    }
    return Url{std::string(text), scheme};
  }

  CurlUrl handle(curl.url());
  if (!handle) return std::unexpected(std::string(curl.url_strerror(CURLUE_OUT_OF_MEMORY)));
  const std::string input(text);
  // CURLU_URLENCODE percent-encodes spaces and high bytes; CURLU_NON_SUPPORT_SCHEME lets schemes
  // that curl cannot fetch still parse.
  if (CURLUcode rc =
          curl.url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
      rc != CURLUE_OK) {
    return std::unexpected(std::string(curl.url_strerror(rc)));
  }
  char* raw = nullptr;
  // Reading the whole URL back yields curl's normalised form; CurlString owns the returned text
  // and frees it.
  if (CURLUcode rc = curl.url_get(handle.get(), CURLUPART_URL, &raw, 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl.url_strerror(rc)));
  }
  CurlString normalised(raw);
  return Url{std::string(normalised.get()), scheme};
}

}  // namespace ombrel::platform
