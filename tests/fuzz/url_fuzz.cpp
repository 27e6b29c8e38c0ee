// Absolute-URL text, as manifests and build settings give it. A parsed URL is
// already in normal form (parsing its text again gives the same text), names
// its scheme in lower case, and holds no byte that would end or split a
// request line.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "platform/url.h"

using namespace ombrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::as_text(data, size);
  auto url = platform::parse_absolute_url(input);
  if (!url) {
    FUZZ_CHECK(!url.error().empty(), std::string(input));
    return 0;
  }
  const std::string& text = url->text;
  FUZZ_CHECK(!url->scheme.empty() && std::ranges::none_of(url->scheme, [](char c) { return c >= 'A' && c <= 'Z'; }),
             text);
  std::string head = text.substr(0, url->scheme.size());
  std::ranges::transform(head, head.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  FUZZ_CHECK(head == url->scheme && text.size() > head.size() && text[head.size()] == ':', text);
  FUZZ_CHECK(text.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos, text);

  auto again = platform::parse_absolute_url(text);
  FUZZ_CHECK(again.has_value(), text + ": " + again.error());
  FUZZ_CHECK(again->text == text && again->scheme == url->scheme, text + " -> " + again->text);
  return 0;
}
