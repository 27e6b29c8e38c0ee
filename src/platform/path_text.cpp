/*
 * Converts bytes and UTF-16 units to UTF-8, putting U+FFFD in place of ill-formed parts.
 * sequence_length classifies the sequence at one offset. is_utf8 stops at the first ill-formed
 * sequence. lossy_utf8 copies well-formed sequences and, for each bad subpart, writes one
 * replacement and skips the subpart. The path functions choose the conversion that matches the
 * OS's native path character type.
 */
#include "platform/path_text.h"

#include <cstdint>
#include <type_traits>

namespace ombrel::platform {
namespace {

// U+FFFD encoded as UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or the length of the
// maximal subpart of an ill-formed one negated (at least 1), per the Unicode
// "maximal subpart" practice that browsers and most decoders follow.
int sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  int need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // Lead bytes 0x80..0xC1 and 0xF5..0xFF fall to the final branch and count as a one-byte bad
  // subpart.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Only the first continuation byte gets a narrowed range. E0 needs A0..BF, which excludes
    // overlong forms. ED needs 80..9F, which excludes surrogates. F0 and F4 likewise exclude
    // overlong forms and values above U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // A sequence cut off by the end counts as ill-formed over the bytes seen. For example, a
    // trailing E2 82 gives -2, so one U+FFFD replaces both bytes.
    if (i + k >= s.size()) return -k;
    const std::uint8_t b = byte(i + k);
    const std::uint8_t l = (k == 1) ? lo : 0x80;
    const std::uint8_t h = (k == 1) ? hi : 0xBF;
    // Returns before the offending byte. For E2 41, k=1 fails and -1 comes back, so 0x41 is
    // decoded afresh as 'A'.
    if (b < l || b > h) return -k;
  }
  return need + 1;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      // -n is at least 1, so the loop always advances.
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string lossy_utf8(std::wstring_view units) {
  std::string out;
  // Only a lower bound; non-ASCII units grow to 2 to 4 bytes.
  out.reserve(units.size());
  const auto append = [&](std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(units[i]);
    // A high surrogate followed by a low surrogate forms one code point. For example, D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      const auto next = static_cast<std::uint32_t>(units[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate becomes U+FFFD. So does a wide value above U+10FFFF, which can occur where
    // wchar_t is 32 bits.
    if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) {
      out.append(kReplacement);
    } else {
      append(unit);
    }
  }
  return out;
}

// Always goes through lossy_utf8, so native POSIX bytes that are not UTF-8 come out replaced.
std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Both branches must compile everywhere; only the one for this OS's path type runs.
std::string native_text(const std::filesystem::path& path) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return path.string();
  } else {
    return lossy_utf8(path.wstring());
  }
}

std::filesystem::path path_from_native_text(std::string_view text) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return std::filesystem::path(std::string(text));
  } else {
    // The narrow text is read as UTF-8 through u8string, which the path converts to its wide
    // native form.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  }
}

}  // namespace ombrel::platform
