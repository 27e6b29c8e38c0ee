#pragma once
// Semantic versions (SemVer 2.0.0 syntax) with this product's total order:
// precedence first, then build metadata.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty for none
  std::vector<std::string> build;  // build-metadata identifiers, empty for none

  std::string to_string() const;
};

// Longest pre-release or build-metadata part accepted. A version becomes part
// of file names and log lines; nothing longer is a real release.
inline constexpr std::size_t kMaxVersionPartSize = 256;

// Strict SemVer 2.0.0 parse; the error says what could not be read.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Total order: major, minor, patch; pre-release precedence; then build metadata.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

inline bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return compare(a, b); }

}  // namespace ombrel::update
