/*
 * Decodes strict Base64 in the standard alphabet and encodes bytes back into padded text. Decoding
 * checks the whole text (its symbols, length and padding) before converting anything, and then
 * requires the last symbol's spare bits to be zero, so each byte string has exactly one accepted
 * encoding.
 */
#include "update/base64.h"

#include <array>
#include <cstdint>

namespace ombrel::update {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps every byte value to its index in the alphabet, or to -1 when the byte is not a Base64
// symbol.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // Padding may only close the text, one or two characters of it.
  std::size_t padding = 0;
  while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t body = text.size() - padding;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Before the padding, only alphabet symbols may appear; after it, only '='. A third trailing
    // '=' falls inside the body and fails here.
    if (i < body ? kTable[c] < 0 : c != '=') return std::unexpected(invalid_symbol(c, i));
  }
  // A single leftover symbol carries only 6 bits, which is less than a byte.
  if (body % 4 == 1) return std::unexpected(std::string("Invalid input length."));
  // Example: a body of 6 symbols leaves 2 over, so it needs 2 '=' for a total of 8 characters.
  if (text.size() % 4 != 0 || (padding != 0 && padding != 4 - body % 4)) {
    return std::unexpected(std::string("Invalid padding."));
  }

  std::string out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over by the last symbol must be zero: one text, one meaning.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // Example: "QR==" yields one byte but leaves R's low 4 bits set, so it fails at offset 1,
    // while "QQ==" decodes.
    return std::unexpected(invalid_symbol(static_cast<unsigned char>(text[body - 1]), body - 1));
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two symbols and "=="; two leftover bytes give three symbols and "=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace ombrel::update
