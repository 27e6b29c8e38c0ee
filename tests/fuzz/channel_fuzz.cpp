// The channel file: the input is written as channel.txt and read back as the
// host reads it at every start. Beta is chosen only by UTF-8 text that is
// "beta" once the Unicode white space around it is gone, decided here by a
// plain code-point decoder of its own; everything else is stable. The trim is
// also run over the raw bytes, which need not be UTF-8.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "temp_folder.h"
#include "update/channel.h"

using namespace ombrel;

namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points of well-formed UTF-8.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

bool names_beta(std::string_view text) {
  if (!platform::is_utf8(text)) return false;
  auto cps = code_points(text);
  std::size_t first = 0, last = cps.size();
  while (first < last && white_space(cps[first])) ++first;
  while (last > first && white_space(cps[last - 1])) --last;
  return std::vector<char32_t>(cps.begin() + first, cps.begin() + last) == std::vector<char32_t>{'b', 'e', 't', 'a'};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::TempFolder dir("ombrel-fuzz-channel");
  const auto input = fuzz::as_text(data, size);

  const std::string_view trimmed = update::trim_unicode_white_space(input);
  FUZZ_CHECK(trimmed.data() >= input.data() && trimmed.data() + trimmed.size() <= input.data() + input.size(),
             std::string(input));
  if (platform::is_utf8(input)) FUZZ_CHECK(platform::is_utf8(trimmed), std::string(input));

  FUZZ_CHECK(platform::write_file(dir.path() / "channel.txt", input).has_value(), "cannot write channel.txt");
  const bool beta = update::read_channel(dir.path()) == update::UpdateChannel::Beta;
  // A host may refuse an oversized file as stable; nothing this short is that.
  if (beta || size <= 64) FUZZ_CHECK(beta == names_beta(input), std::string(input));
  return 0;
}
