/*
 * Chooses the update channel and builds the two manifest addresses for it. read_channel reads a
 * small text file, requires it to be UTF-8, trims Unicode white space from both ends with a small
 * code-point decoder, and compares the result with "beta". channel_endpoints joins the configured
 * bases with fixed per-channel paths and keeps each address only in the form the URL parser
 * returns.
 */
#include "update/channel.h"

#include <array>
#include <cstdint>
#include <optional>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/url.h"

namespace ombrel::update {
namespace {

// Code points with the Unicode White_Space property.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Linear scan; the table is short and is consulted once per code point at either end of the text.
bool is_white_space(char32_t c) {
  for (char32_t w : kWhiteSpace) {
    if (w == c) return true;
  }
  return false;
}

unsigned char byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Decodes the code point starting at `i` of valid UTF-8; returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  // The lead byte gives the sequence length. For example, a lead byte of 0xE3 starts 3 bytes and
  // contributes its low 4 bits.
  const unsigned char b = byte(s, i);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Clamps a sequence cut short at the end of the text, so no read goes past it.
  if (i + len > s.size()) len = s.size() - i;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte(s, i + k) & 0x3F);
  out = c;
  return len;
}

// Start of the code point that ends right before `end`.
std::size_t start_before(std::string_view s, std::size_t end) {
  // Steps back over continuation bytes (10xxxxxx) to the lead byte. The caller's loop guarantees
  // that end is above zero.
  std::size_t i = end - 1;
  while (i > 0 && (byte(s, i) & 0xC0) == 0x80) --i;
  return i;
}

// The origin's paths sit at the server's root, whatever path the setting carries.
std::string at_root(std::string_view origin, std::string_view path) {
  // The origin is cut at the first '/', '?' or '#' after its "://". An origin without "://" is
  // used whole.
  if (const auto scheme_end = origin.find("://"); scheme_end != std::string_view::npos) {
    const auto authority_end = origin.find_first_of("/?#", scheme_end + 3);
    if (authority_end != std::string_view::npos) origin = origin.substr(0, authority_end);
  }
  return std::string(origin) + std::string(path);
}

// The repository's paths sit below its address.
std::string below(std::string_view base, std::string_view path) {
  // Trailing slashes are dropped because every path added here starts with its own '/'.
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  out += path;
  return out;
}

}  // namespace

std::filesystem::path update_dir(std::string_view identifier, const std::filesystem::path& app_data_dir) {
  if (auto appdata = platform::env("APPDATA")) return std::filesystem::path(*appdata) / identifier;
  return app_data_dir;
}

// The result is a view into `text` and is valid only while that text lives.
std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_at(text, begin, c);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = start_before(text, end);
    char32_t c = 0;
    decode_at(text, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

UpdateChannel read_channel(const std::filesystem::path& update_dir) {
  const auto text = platform::read_small_file(update_dir / "channel.txt", kMaxChannelFileSize);
  // The UTF-8 check also meets decode_at's requirement of valid input.
  if (!text || !platform::is_utf8(*text)) return UpdateChannel::Stable;
  // The comparison is case-sensitive, so "Beta" selects stable.
  return trim_unicode_white_space(*text) == "beta" ? UpdateChannel::Beta : UpdateChannel::Stable;
}

std::expected<std::vector<std::string>, std::string> channel_endpoints(UpdateChannel channel,
                                                                       std::string_view update_server_origin,
                                                                       std::string_view release_repository) {
  const bool beta = channel == UpdateChannel::Beta;
  const std::string texts[] = {
      at_root(update_server_origin, beta ? "/beta/latest.json" : "/stable/latest.json"),
      below(release_repository,
            beta ? "/releases/download/beta-channel/latest.json" : "/releases/latest/download/latest.json"),
  };
  std::vector<std::string> endpoints;
  for (const auto& text : texts) {
    auto url = platform::parse_absolute_url(text);
    // The first base that fails to parse ends the call, and no addresses are returned.
    if (!url) return std::unexpected(std::string("hardcoded updater URL is valid"));
    endpoints.push_back(url->text);
  }
  return endpoints;
}

}  // namespace ombrel::update
