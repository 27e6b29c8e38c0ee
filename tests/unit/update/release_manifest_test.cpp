/*
 * Checks how parsed JSON is read into a ReleaseManifest, and which error text the first fault
 * produces. It covers three forms: the single form with one url and signature, the per-platform
 * form, and the positional six-value array. It also checks the RFC 3339 parser used for pub_date,
 * both the instants it computes and its part-by-part error messages. Manifests are written as JSON
 * text and parsed with nlohmann::json before reading, and each expected error is compared as the
 * whole string.
 */
#include "update/release_manifest.h"

#include <gtest/gtest.h>

#include "update/rfc3339.h"

namespace ombrel::update {
namespace {
using nlohmann::json;

// json::parse throws on text that is not JSON, so every manifest text in these tests must be
// well-formed JSON.
std::expected<ReleaseManifest, std::string> read_text(const std::string& text) {
  return read_release_manifest(json::parse(text));
}

TEST(ReadReleaseManifest, BothFormsAndTheirVariants) {
  // The single form keeps version, notes, pub_date, url and signature at the top level, and
  // platforms stays empty.
  auto single = read_text(R"({"version":"v0.3.3","notes":"Fixes","pub_date":"2026-01-02T03:04:05Z",
                              "url":"https://dl.example.com/Ombrel_0.3.3.exe","signature":"c2ln"})");
  ASSERT_TRUE(single.has_value()) << single.error();
  EXPECT_EQ(single->version.to_string(), "0.3.3");
  EXPECT_EQ(single->notes, "Fixes");
  ASSERT_TRUE(single->pub_date.has_value());
  EXPECT_EQ(single->pub_date->text, "2026-01-02T03:04:05Z");
  EXPECT_FALSE(single->platforms.has_value());
  EXPECT_EQ(single->url, "https://dl.example.com/Ombrel_0.3.3.exe");
  EXPECT_EQ(single->signature, "c2ln");

  // name is read in place of version, and leading lowercase 'v' characters are dropped, both of
  // them in "vv1.2.3-beta.1+7". A platforms entry is either an object, whose unknown members such
  // as size are ignored, or a two-element [url, signature] array. Unknown top-level members and
  // null notes and pub_date are accepted.
  auto per_platform = read_text(R"({"name":"vv1.2.3-beta.1+7","platforms":{
      "windows-x86_64":{"url":"https://dl.example.com/a.exe","signature":"QQ==","size":12},
      "linux-x86_64":["https://dl.example.com/b.AppImage","Qg=="]},
      "notes":null,"pub_date":null,"extra":{"ignored":[1,2,3]}})");
  ASSERT_TRUE(per_platform.has_value()) << per_platform.error();
  EXPECT_EQ(per_platform->version.to_string(), "1.2.3-beta.1+7");
  EXPECT_FALSE(per_platform->notes.has_value());
  EXPECT_FALSE(per_platform->pub_date.has_value());
  ASSERT_TRUE(per_platform->platforms.has_value());
  ASSERT_EQ(per_platform->platforms->size(), 2u);
  EXPECT_EQ(per_platform->platforms->at("windows-x86_64").url, "https://dl.example.com/a.exe");
  EXPECT_EQ(per_platform->platforms->at("windows-x86_64").signature, "QQ==");
  EXPECT_EQ(per_platform->platforms->at("linux-x86_64").url, "https://dl.example.com/b.AppImage");
  EXPECT_EQ(per_platform->platforms->at("linux-x86_64").signature, "Qg==");

  // The array form lists, in order, version, notes, pub_date, platforms, url and signature.
  auto array = read_text(R"(["1.0.0","n","2026-01-02T03:04:05+02:00",null,"https://dl.example.com/x","sig"])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->version.to_string(), "1.0.0");
  EXPECT_EQ(array->url, "https://dl.example.com/x");

  // "platforms": null is the single form.
  auto null_platforms =
      read_text(R"({"version":"1.0.0","platforms":null,"url":"https://x.example/i","signature":"s"})");
  ASSERT_TRUE(null_platforms.has_value()) << null_platforms.error();
  EXPECT_FALSE(null_platforms->platforms.has_value());

  // The last of repeated members counts.
  auto repeated = read_text(R"({"version":"9.9.9","version":"1.0.1","url":"https://x.example/i","signature":"s"})");
  ASSERT_TRUE(repeated.has_value()) << repeated.error();
  EXPECT_EQ(repeated->version.to_string(), "1.0.1");
}

TEST(ReadReleaseManifest, DownloadAddressesAreReadAsUrls) {
  struct Case {
    std::string url;
    std::string read;  // the normalised text, or the error
    bool ok;
  };
  // URLs are normalised when read: a space becomes %20 in the path and '+' in the query.
  // "https:x.example/y" and "http:/x.example/y" have a scheme but no host. The strings with a NUL
  // are built with an explicit length so the NUL stays inside the text instead of ending it.
  const Case cases[] = {
      {"https://x.example/a b.zip", "https://x.example/a%20b.zip", true},
      {"https://x.example/dir/My Installer 1.0.zip?x=a b", "https://x.example/dir/My%20Installer%201.0.zip?x=a+b",
       true},
      {"https:x.example/y", "invalid value for `url`: No host part in the URL", false},
      {"http:/x.example/y", "invalid value for `url`: No host part in the URL", false},
      {std::string("https://x.example/a\0.zip", 25), "invalid value for `url`: Malformed input to a URL function",
       false},
      {std::string("data:text/plain,a\0b", 20), "invalid value for `url`: Malformed input to a URL function", false},
  };
  for (const auto& c : cases) {
    json manifest = {{"version", "1.0.0"}, {"url", c.url}, {"signature", "s"}};
    auto read = read_release_manifest(manifest);
    // On success the normalised url is compared and on failure the error text, both against the
    // same read column.
    ASSERT_EQ(read.has_value(), c.ok) << c.read << ": " << (read ? *read->url : read.error());
    EXPECT_EQ(read ? *read->url : read.error(), c.read);
  }
}

TEST(ReadReleaseManifest, FirstFaultGivesItsErrorText) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  // Both version and name present counts as a duplicate, even when either is null. It is reported
  // before either value is parsed, as "x" and "y" show. A missing version hides a bad pub_date, a
  // bad version hides a bad pub_date, and a bad pub_date hides a missing url. A missing url is
  // named before a missing signature. The top-level url and signature are still checked when
  // platforms is present. Errors inside platforms name the entry key.
  const Case cases[] = {
      {"no version, nothing else", R"({})", "missing field `version`"},
      {"no version but everything else", R"({"url":"https://x.example/i","signature":"s","pub_date":"bad"})",
       "missing field `version`"},
      {"version and name", R"({"version":"1.0.0","name":"1.0.0","url":"https://x.example/i","signature":"s"})",
       "duplicate field `version`"},
      {"null version and a name", R"({"version":null,"name":"1.2.3","url":"https://x.example/i","signature":"s"})",
       "duplicate field `version`"},
      {"version and a null name", R"({"version":"1.2.3","name":null,"url":"https://x.example/i","signature":"s"})",
       "duplicate field `version`"},
      {"null version alone", R"({"version":null,"url":"https://x.example/i","signature":"s"})",
       "invalid type: null, expected a semantic version string"},
      {"version and name, both bad", R"({"version":"x","name":"y"})", "duplicate field `version`"},
      {"version not a string", R"({"version":103})", "invalid type: number, expected a semantic version string"},
      {"version leading zero", R"({"version":"v01.0.0"})", "invalid leading zero in major version number"},
      {"version capital V", R"({"version":"V1.0.0"})", "unexpected character 'V' while parsing major version number"},
      {"version only v", R"({"version":"vvv"})", "empty string, expected a semantic version"},
      {"version overflow", R"({"version":"1.99999999999999999999.0"})",
       "minor version number is larger than 18446744073709551615"},
      {"version before date", R"({"version":"1.0","pub_date":"nope"})",
       "unexpected end of input after minor version number"},
      {"date before url", R"({"version":"1.0.0","pub_date":"2026-02-30T00:00:00Z"})",
       "invalid value for `pub_date`: day 30 is out of range for 2026-02"},
      {"date without offset", R"({"version":"1.0.0","pub_date":"2026-01-02T03:04:05","url":"https://x.example/i"})",
       "invalid value for `pub_date`: offset: expected 'Z' or a numeric offset such as +02:00, found the end of the "
       "text"},
      {"date as number", R"({"version":"1.0.0","pub_date":5})",
       "invalid value for `pub_date`: invalid type: number, expected an RFC 3339 date-time string"},
      {"neither url nor signature", R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
      {"signature only", R"({"version":"1.0.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {"url only", R"({"version":"1.0.0","url":"https://x.example/i"})",
       "the `signature` field was not set on the updater response"},
      {"url null", R"({"version":"1.0.0","url":null,"signature":"s"})",
       "the `url` field was not set on the updater response"},
      {"url not absolute", R"({"version":"1.0.0","url":"/relative","signature":"s"})",
       "invalid value for `url`: relative URL without a base"},
      {"top-level url checked beside platforms", R"({"version":"1.0.0","url":"nope","platforms":{}})",
       "invalid value for `url`: relative URL without a base"},
      {"top-level signature checked beside platforms", R"({"version":"1.0.0","signature":1,"platforms":{}})",
       "invalid type: number, expected a string for `signature`"},
      {"notes of the wrong type", R"({"version":"1.0.0","notes":["a"],"url":"https://x.example/i","signature":"s"})",
       "invalid type: array, expected a string for `notes`"},
      {"platforms of the wrong type", R"({"version":"1.0.0","platforms":[]})",
       "invalid type: array, expected an object for `platforms`"},
      {"other platform lacks signature",
       R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x.example/w","signature":"s"},
                                           "darwin-aarch64":{"url":"https://x.example/d"}}})",
       "missing field `signature` in the `platforms` entry `darwin-aarch64`"},
      {"entry lacks url", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "missing field `url` in the `platforms` entry `linux-x86_64`"},
      {"entry url not absolute",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"x.example/a","signature":"s"}}})",
       "invalid value for `url` in the `platforms` entry `linux-x86_64`: relative URL without a base"},
      {"entry array of three", R"({"version":"1.0.0","platforms":{"linux-x86_64":["https://x.example/a","s","t"]}})",
       "invalid length 3 of the `platforms` entry `linux-x86_64`, expected [url, signature]"},
      {"entry is a string", R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://x.example/a"}})",
       "invalid type: string, expected an object with `url` and `signature` for the `platforms` entry `linux-x86_64`"},
      {"array too short", R"(["1.0.0"])",
       "invalid length 1, expected a release manifest array of 6 values (version, notes, pub_date, platforms, url, "
       "signature)"},
      {"array without version", R"([null,null,null,null,"https://x.example/i","s"])", "missing field `version`"},
      {"a bare string", R"("1.0.0")", "invalid type: string, expected a release manifest object"},
      {"null", R"(null)", "invalid type: null, expected a release manifest object"},
  };
  for (const auto& c : cases) {
    auto read = read_text(c.text);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

// The instant is the local time minus the offset: 05:04:05+02:00 is 03:04:05 UTC, so it gives
// 1767323045 and records 120 minutes. The -04:30 case records -270. Lowercase t and z are
// accepted. A leap second 23:59:60Z counts as the next midnight, 1483228800. 00:59:60+01:00 is the
// same UTC minute, so it is accepted. Year 0000 gives negative seconds. text keeps the input
// exactly, case included.
TEST(ParseRfc3339, OffsetsFractionsAndCase) {
  struct Case {
    const char* text;
    std::int64_t unix_seconds;
    std::uint32_t nanos;
    int offset;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2026-01-02T03:04:05Z", 1767323045, 0, 0},
      {"2026-01-02t03:04:05z", 1767323045, 0, 0},
      {"2026-01-02T05:04:05+02:00", 1767323045, 0, 120},
      {"2026-01-01T22:34:05-04:30", 1767323045, 0, -270},
      {"2026-01-02T03:04:05.5Z", 1767323045, 500000000, 0},
      {"2026-01-02T03:04:05.123456789123Z", 1767323045, 123456789, 0},
      {"2024-02-29T12:00:00Z", 1709208000, 0, 0},
      {"2016-12-31T23:59:60Z", 1483228800, 0, 0},
      {"2017-01-01T00:59:60+01:00", 1483228800, 0, 60},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
  };
  for (const auto& c : cases) {
    auto dt = parse_rfc3339(c.text);
    ASSERT_TRUE(dt.has_value()) << c.text << ": " << dt.error();
    EXPECT_EQ(dt->unix_seconds(), c.unix_seconds) << c.text;
    EXPECT_EQ(dt->nanosecond, c.nanos) << c.text;
    EXPECT_EQ(dt->offset_minutes, c.offset) << c.text;
    EXPECT_EQ(dt->text, c.text);
  }
}

TEST(ParseRfc3339, MessagesNameThePart) {
  // Each message names the part that failed and what was found there. The end of input reads "the
  // end of the text", printable characters are quoted, and a control byte is shown in hex, as 0x0A
  // is for a newline. Days are checked against month and year: 2024-02-29 parses above, 2025-02-29
  // does not. Second 60 is allowed only when the time converted to UTC is 23:59. Anything after
  // the offset is refused, trailing newline included.
  const std::pair<const char*, const char*> cases[] = {
      {"", "year: expected 4 digits, found the end of the text"},
      {"26-01-02T03:04:05Z", "year: expected 4 digits, found '-'"},
      {"2026/01/02T03:04:05Z", "expected '-' after the year, found '/'"},
      {"2026-13-02T03:04:05Z", "month 13 is out of range 01-12"},
      {"2026-00-02T03:04:05Z", "month 00 is out of range 01-12"},
      {"2026-1-02T03:04:05Z", "month: expected 2 digits, found '-'"},
      {"2025-02-29T03:04:05Z", "day 29 is out of range for 2025-02"},
      {"2026-04-31T03:04:05Z", "day 31 is out of range for 2026-04"},
      {"2026-01-02 03:04:05Z", "expected 'T' between the date and the time, found ' '"},
      {"2026-01-02T24:00:00Z", "hour 24 is out of range 00-23"},
      {"2026-01-02T03:60:00Z", "minute 60 is out of range 00-59"},
      {"2026-01-02T03:04:61Z", "second 61 is out of range 00-60"},
      {"2026-01-02T03:04:60Z", "second 60 is a leap second only at 23:59 UTC"},
      {"2026-01-02T03:04Z", "expected ':' after the minute, found 'Z'"},
      {"2026-01-02T03:04:05.Z", "fraction of a second: expected a digit after '.', found 'Z'"},
      {"2026-01-02T03:04:05+0200", "expected ':' in the offset, found '0'"},
      {"2026-01-02T03:04:05+24:00", "offset hour 24 is out of range 00-23"},
      {"2026-01-02T03:04:05+02:60", "offset minute 60 is out of range 00-59"},
      {"2026-01-02T03:04:05UTC", "offset: expected 'Z' or a numeric offset such as +02:00, found 'U'"},
      {"2026-01-02T03:04:05Z ", "unexpected ' ' after the offset"},
      {"2026-01-02T03:04:05Z\n", "unexpected byte 0x0A after the offset"},
  };
  for (const auto& [text, message] : cases) {
    auto dt = parse_rfc3339(text);
    ASSERT_FALSE(dt.has_value()) << text;
    EXPECT_EQ(dt.error(), message) << text;
  }
}

}  // namespace
}  // namespace ombrel::update
