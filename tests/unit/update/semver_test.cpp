/*
 * Checks parse_semver, rendering with to_string, and ordering through compare and the SemVer
 * comparison operators. Accepted texts must render back exactly, and refused texts must give an
 * exact message. A chain of versions must come out strictly increasing, both when compared pair by
 * pair and after sorting a shuffled copy. The last test compares candidates against a running
 * version the way a release decision would.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace ombrel::update {
namespace {

// Parses text the test expects to be valid. On failure it records the failure and returns a
// default SemVer, so the test carries on.
SemVer v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(SemVer{});
}

TEST(SemVerParse, AcceptsTheGrammarAndRendersItBack) {
  // A number can reach 18446744073709551615, the largest 64-bit unsigned value. A numeric
  // pre-release identifier may be longer, 23 digits here, and still renders back unchanged. Build
  // metadata keeps leading zeros, as in "001.0".
  for (const char* text :
       {"0.3.2", "1.2.3-alpha.1", "1.0.0-0.3.7", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "1.0.0+001.0", "18446744073709551615.0.0", "1.0.0-99999999999999999999999"}) {
    auto parsed = parse_semver(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ(parsed->to_string(), text);
  }
  const SemVer p = v("10.20.30-rc.1.x+b.007");
  EXPECT_EQ(p.major, 10u);
  EXPECT_EQ(p.minor, 20u);
  EXPECT_EQ(p.patch, 30u);
  // Pre-release and build metadata are split on '.' into identifiers that are kept as strings.
  EXPECT_EQ(p.pre, (std::vector<std::string>{"rc", "1", "x"}));
  EXPECT_EQ(p.build, (std::vector<std::string>{"b", "007"}));
}

TEST(SemVerParse, RefusesWithAMessageNamingTheFault) {
  struct Case {
    const char* text;
    const char* message;
  };
  // One past the 64-bit maximum overflows. Leading zeros are refused in the three numbers and in
  // numeric pre-release identifiers, unlike build metadata. A byte outside ASCII, or a control
  // byte, is shown as hex.
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"1", "unexpected end of input after major version number"},
      {"1.2", "unexpected end of input after minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a..b", "empty identifier segment in build metadata"},
      {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
      {"18446744073709551616.0.0", "major version number is larger than 18446744073709551615"},
      {"0.99999999999999999999.0", "minor version number is larger than 18446744073709551615"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release identifier"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"1.-2.3", "unexpected character '-' while parsing minor version number"},
      {"1.2.3-\xC3\xA9", "unexpected byte 0xC3 in pre-release identifier"},
      {"1.2.3+a\n", "unexpected byte 0x0A in build metadata"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semver(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text << " parsed as " << parsed->to_string();
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
  // An embedded NUL is not the end of the text.
  auto nul = parse_semver(std::string_view("1.2.3+a\0b", 9));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), "unexpected byte 0x00 in build metadata");

  // A version becomes part of file names: its free-form parts are bounded.
  const std::string part(kMaxVersionPartSize, 'a');
  struct Long {
    std::string text;
    const char* message;  // nullptr: accepted
  };
  const Long long_cases[] = {
      {"1.2.3-" + part, nullptr},
      {"1.2.3-" + part + "+" + part, nullptr},
      {"1.2.3-" + part + "a", "pre-release version is longer than 256 bytes"},
      {"1.2.3-" + part + "a+b", "pre-release version is longer than 256 bytes"},
      {"1.2.3+" + part + "a", "build metadata is longer than 256 bytes"},
      {"1.2.3-" + std::string(16 << 20, 'x'), "pre-release version is longer than 256 bytes"},
  };
  for (const auto& c : long_cases) {
    auto parsed = parse_semver(c.text);
    EXPECT_EQ(parsed.has_value(), c.message == nullptr) << c.text.size();
    if (!parsed && c.message) {
      EXPECT_EQ(parsed.error(), c.message) << c.text.size();
    }
  }
}

// Each row is strictly below the next one.
TEST(SemVerOrder, AscendingChainIsStrictlyIncreasing) {
  // Numeric pre-release identifiers compare by value (2 < 10 < the 20-digit one) and rank below
  // alphanumeric ones, and a longer identifier list ranks above its prefix. Build metadata ranks
  // above the bare release. Within it, equal numbers rank by digit count (+0 < +00, +1 < +01), and
  // the first identifier decides before later ones (+1.0 < +01). Numbers rank below letters, and
  // uppercase ranks below lowercase.
  const char* chain[] = {
      "0.3.1",
      "0.3.2-0",
      "0.3.2-2",
      "0.3.2-10",
      "0.3.2-99999999999999999999",
      "0.3.2-alpha",
      "0.3.2-alpha.1",
      "0.3.2-alpha.beta",
      "0.3.2-beta",
      "0.3.2-beta.2",
      "0.3.2-beta.11",
      "0.3.2-rc.1",
      "0.3.2",
      "0.3.2+0",
      "0.3.2+00",
      "0.3.2+1",
      "0.3.2+1.0",
      "0.3.2+01",
      "0.3.2+2",
      "0.3.2+10",
      "0.3.2+A",
      "0.3.2+a",
      "0.3.2+a.1",
      "0.3.2+b",
      "0.3.3-alpha",
      "0.3.3",
      "0.4.0",
      "0.10.0",
      "1.0.0",
      "2.0.0",
      "10.0.0",
  };
  std::vector<SemVer> versions;
  for (const char* text : chain) versions.push_back(v(text));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      // The spaceship operator on the row indices gives the required ordering for every pair,
      // including equal for a row against itself.
      const auto expected = i <=> j;
      EXPECT_EQ(compare(versions[i], versions[j]), expected) << chain[i] << " vs " << chain[j];
    }
  }
  // Sorting a shuffled copy restores the chain.
  std::vector<SemVer> shuffled = versions;
  // A fixed seed makes the shuffle repeatable. std::sort uses SemVer's operator<, so this also
  // checks that the operator agrees with compare.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::sort(shuffled.begin(), shuffled.end());
  for (std::size_t i = 0; i < versions.size(); ++i) EXPECT_EQ(shuffled[i].to_string(), chain[i]);
}

TEST(SemVerOrder, ReleaseDecisionsAgainstTheRunningVersion) {
  const SemVer running = v("0.3.2");
  // A pre-release of the running version ranks below it, while build metadata ranks above it, so
  // 0.3.2+1 counts as newer. Equality includes build metadata, so 0.3.2+0 differs from 0.3.2.
  EXPECT_GT(v("0.3.3"), running);
  EXPECT_FALSE(v("0.3.2") > running);
  EXPECT_LT(v("0.3.2-beta.1"), running);
  EXPECT_GT(v("0.3.2+1"), running);
  EXPECT_GT(v("0.3.2+build"), running);
  EXPECT_EQ(v("0.3.2"), running);
  EXPECT_NE(v("0.3.2+0"), running);
}

}  // namespace
}  // namespace ombrel::update
