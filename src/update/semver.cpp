/*
 * Parses SemVer 2.0.0 strings into SemVer and orders them. parse_semver moves one shared position
 * through the text: three numbers joined by expect_dot, then an optional '-' pre-release part and
 * an optional '+' build part. read_identifiers reads each of these parts after a length cap is
 * checked. Every error describes the first unexpected character or the end of input. compare
 * orders by the numbers, then by pre-release precedence, then by build metadata, so versions that
 * differ only in build metadata still compare unequal. to_string writes the parts back in the same
 * order.
 */
#include "update/semver.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace ombrel::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }

// An empty string counts as all digits, because all_of on an empty range is true; compare_build
// relies on this to treat a missing build part as numeric.
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

// Same display rule as error positions elsewhere: non-printable bytes are shown in hex, and
// everything else is quoted as a character.
std::string quoted(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto u = static_cast<unsigned char>(c);
    return std::string("byte 0x") + hex[u >> 4] + hex[u & 0xF];
  }
  return std::string("character '") + c + "'";
}

// Reads one of major, minor, patch starting at `pos`; advances `pos`.
std::expected<std::uint64_t, std::string> read_number(std::string_view text, std::size_t& pos, const char* part) {
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos == start) {
    if (pos >= text.size()) {
      return std::unexpected(std::string("unexpected end of input while parsing ") + part + " version number");
    }
    return std::unexpected("unexpected " + quoted(text[pos]) + " while parsing " + part + " version number");
  }
  const std::string_view digits = text.substr(start, pos - start);
  // Leading zeros are refused for multi-digit numbers: "01" fails, "0" alone passes.
  if (digits.size() > 1 && digits[0] == '0') {
    return std::unexpected(std::string("invalid leading zero in ") + part + " version number");
  }
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that value * 10 + d stays within uint64. Value 1844674407370955161
    // with d 6 is refused because (max - 6) / 10 is 1844674407370955160, while d 5 is accepted and
    // gives exactly 18446744073709551615.
    if (value > (max - d) / 10) {
      return std::unexpected(std::string(part) + " version number is larger than 18446744073709551615");
    }
    value = value * 10 + d;
  }
  return value;
}

// Reads dot-separated identifiers up to the end of input or `stop`.
std::expected<std::vector<std::string>, std::string> read_identifiers(std::string_view text, std::size_t& pos,
                                                                      char stop, bool pre_release) {
  const char* what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  while (true) {
    const std::size_t start = pos;
    while (pos < text.size() && is_ident_char(text[pos])) ++pos;
    const std::string_view id = text.substr(start, pos - start);
    // For an empty segment, a foreign character standing there is reported by name. At the end of
    // the text, at '.' or at `stop`, the segment itself is empty, as in "1.0.0-" or "1.0.0-a..b".
    if (id.empty()) {
      if (pos < text.size() && text[pos] != '.' && text[pos] != stop) {
        return std::unexpected("unexpected " + quoted(text[pos]) + " in " + what);
      }
      return std::unexpected(std::string("empty identifier segment in ") + what);
    }
    // The leading-zero rule applies only to numeric pre-release identifiers: "01" fails, "0" and
    // "0a" pass, and build metadata may keep "01".
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return std::unexpected(std::string("invalid leading zero in ") + what);
    }
    out.emplace_back(id);
    // For build metadata `stop` is '\0', so only the end of the text or a NUL byte ends the list;
    // parse_semver refuses anything left over.
    if (pos >= text.size() || text[pos] == stop) return out;
    if (text[pos] != '.') return std::unexpected("unexpected " + quoted(text[pos]) + " in " + what);
    ++pos;
  }
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
  return out;
}

// Decimal strings of any length compared by value.
std::strong_ordering compare_decimal(std::string_view a, std::string_view b) {
  // Strips leading zeros (an all-zero string becomes empty) so that a longer string means a larger
  // value. "007" against "10" becomes "7" against "10": size 1 < 2, so it compares less. The min()
  // guards the npos returned when the string is all zeros.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() <=> b.size();
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Identifier lists compared left to right: two numeric identifiers by value
// (and, where `numeric_length_decides`, equal values by length), a numeric one
// below an alphanumeric one, two alphanumeric ones by bytes; a list that is a
// prefix of the other ranks below it.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                         bool numeric_length_decides) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool an = all_digits(a[i]);
    const bool bn = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) {
      c = compare_decimal(a[i], b[i]);
      // Only for build metadata: "01" and "1" are equal by value, and "01" ranks higher for being
      // longer.
      if (c == 0 && numeric_length_decides) c = a[i].size() <=> b[i].size();
    } else if (an != bn) {
      c = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = compare_bytes(a[i], b[i]);
    }
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

// Pre-release precedence as SemVer defines it; no pre-release ranks higher.
std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // If either list is empty, the empty one ranks higher, so 1.0.0 > 1.0.0-alpha; both empty
  // compare equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  return compare_identifiers(a, b, false);
}

// Build metadata decides between versions of equal precedence, so that a
// rebuild ("0.3.2+1") is offered over the plain release. No build part counts
// as one empty numeric identifier; numeric identifiers of equal value rank by
// length, so "01" sits above "1" and the order stays total.
std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  static const std::vector<std::string> absent{std::string()};
  return compare_identifiers(a.empty() ? absent : a, b.empty() ? absent : b, true);
}

// The "." after the major or minor number.
std::expected<void, std::string> expect_dot(std::string_view text, std::size_t& pos, const char* after) {
  if (pos >= text.size())
    return std::unexpected(std::string("unexpected end of input after ") + after + " version number");
  if (text[pos] != '.')
    return std::unexpected("unexpected " + quoted(text[pos]) + " after " + after + " version number");
  ++pos;
  return {};
}

}  // namespace

// Parsed numbers never have leading zeros and identifiers are kept as read, so a parsed version
// prints back as its original text.
std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + join(pre);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  // An empty input gets its own message instead of the generic end-of-input error from
  // read_number.
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semantic version"));
  SemVer v;
  std::size_t pos = 0;
  auto major = read_number(text, pos, "major");
  if (!major) return std::unexpected(major.error());
  if (auto dot = expect_dot(text, pos, "major"); !dot) return std::unexpected(dot.error());
  auto minor = read_number(text, pos, "minor");
  if (!minor) return std::unexpected(minor.error());
  if (auto dot = expect_dot(text, pos, "minor"); !dot) return std::unexpected(dot.error());
  auto patch = read_number(text, pos, "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;

  // Judged before the identifiers are read, so a huge part costs no copies.
  const auto too_long = [&](std::size_t from, std::size_t end, const char* what) -> std::optional<std::string> {
    if (end - from <= kMaxVersionPartSize) return std::nullopt;
    return std::string(what) + " is longer than " + std::to_string(kMaxVersionPartSize) + " bytes";
  };
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    // The pre-release part runs to the first '+', or to the end when there is none. '+' cannot
    // occur inside it because is_ident_char excludes it.
    const std::size_t plus = std::min(text.find('+', pos), text.size());
    if (auto problem = too_long(pos, plus, "pre-release version")) return std::unexpected(*problem);
    auto pre = read_identifiers(text, pos, '+', true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    // The build part is measured to the end of the text, since nothing may follow it.
    if (auto problem = too_long(pos, text.size(), "build metadata")) return std::unexpected(*problem);
    auto build = read_identifiers(text, pos, '\0', false);
    if (!build) return std::unexpected(build.error());
    // Catches a NUL byte, which read_identifiers treats as its stop character for build metadata.
    if (pos < text.size()) return std::unexpected("unexpected " + quoted(text[pos]) + " in build metadata");
    v.build = std::move(*build);
  }
  // Reached only when the patch number is followed by something other than '-' or '+', as in
  // "1.2.3x".
  if (pos < text.size()) {
    return std::unexpected("unexpected " + quoted(text[pos]) + " after patch version number");
  }
  return v;
}

// Each later level decides only on a tie at the level before: numbers, then pre-release, then
// build.
std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  return compare_build(a.build, b.build);
}

}  // namespace ombrel::update
