/*
 * Checks the update check from endpoint list to offer. Each test builds settings with
 * prepare_updater from one fixed Windows configuration and points check_for_update at scripted
 * loopback servers, whose routes set the status, body or misbehaviour of each path. The servers'
 * request logs then show which endpoints were asked and with which headers. decide_update is
 * tested apart from the network, on manifests run through read_release_manifest. A check yields an
 * error, an empty optional for no update, or an offer, and most tests loop over a case table
 * against one shared server.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>

#include "support.h"
#include "update/http_client.h"

namespace ombrel::update {
namespace {
using nlohmann::json;
using test::ScriptedServer;

// A platforms entry whose url and signature the lookup cases expect to find in the offer; the
// other entry used there differs in both fields, so picking the wrong key shows up as a mismatch.
const json kSignedEntry = {{"url", "https://dl.example.com/Ombrel_0.3.3_x64-setup.exe"}, {"signature", "c2lnbmF0dXJl"}};

// Manifest in the single-platform form, with url and signature at the top level. The version is
// passed through untouched, so a case such as "v0.3.3" tests how the prefix is read; the offer
// then holds "0.3.3".
json single_manifest(const std::string& version) {
  return {{"version", version},
          {"notes", "Bug fixes"},
          {"pub_date", "2026-03-01T12:00:00+02:00"},
          {"url", "https://dl.example.com/single.exe"},
          {"signature", "c2luZ2xl"}};
}

// Routes take the body as text, so JSON is dumped into a string here; answer_text serves bodies
// that are not JSON at all.
json answer_json(int status, const json& body) { return {{"status", status}, {"body", body.dump()}}; }
json answer_text(int status, const std::string& body) { return {{"status", status}, {"body", body}}; }

// Base configuration for every test: running 0.3.2 on target windows, arch x86_64, mark nsis.
// These values reappear below as filled placeholders and as platform keys such as
// "windows-x86_64-nsis". The fixed executable path keeps prepare_updater from depending on where
// the test binary lives.
UpdaterConfig windows_config() {
  UpdaterConfig config;
  config.settings.pubkey = "cHVia2V5";
  config.settings.product_name = "Ombrel";
  config.settings.running_version = parse_semver("0.3.2").value();
  config.settings.target = "windows";
  config.settings.arch = "x86_64";
  config.settings.packaging_mark = "nsis";
  config.settings.transport.insecure_transport_allowed = true;  // the scripted servers speak plain http
  config.executable_path = [] { return std::expected<std::filesystem::path, std::string>("/opt/ombrel/ombrel"); };
  return config;
}

// EXPECT rather than ASSERT because gtest's ASSERT needs a void function; on failure default
// settings are returned, so the test goes on and fails at its own check.
UpdaterSettings settings_for(std::vector<std::string> endpoints, UpdaterConfig config = windows_config()) {
  auto settings = prepare_updater(config, std::move(endpoints));
  EXPECT_TRUE(settings.has_value()) << settings.error();
  return settings.value_or(UpdaterSettings{});
}

// The decision works on a manifest as the transport hands it over.
const std::string kSomeEndpoint = "https://updates.example.com/stable/latest.json";

// Pairs the parsed manifest with the JSON it came from; the raw JSON is kept because an offer must
// carry it unchanged as raw_manifest.
FetchedManifest fetched(const json& manifest) {
  auto read = read_release_manifest(manifest);
  EXPECT_TRUE(read.has_value()) << read.error();
  return FetchedManifest{read.value_or(ReleaseManifest{}), manifest};
}

// Uses a loopback port from unused_port with no listener, so the request fails at connect time.
std::string unreachable() { return "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/latest.json"; }

// The table pins down when the second endpoint is tried. A connection failure, a reset, a
// non-success status, a 500 with a 40 MiB body (40 << 20 bytes) or a manifest without a version
// all move on to it. A 204 ends the check with no update, and an HTML body or a body shorter than
// its declared length (5 bytes of 5000) ends it with that error. When every endpoint fails, these
// cases report the error of the last endpoint that failed for a reason other than its status; only
// two 404s give the generic text.
TEST(CheckForUpdate, FallBackOrderOverTheEndpoints) {
  const std::string connection_error = "Couldn't connect to server";
  ScriptedServer first_server(
      json{{"/404", answer_text(404, "gone")},
           {"/204", {{"status", 204}}},
           {"/html", answer_text(200, "<!doctype html><html><body>Not here</body></html>")},
           {"/noversion", answer_json(200, json{{"url", "https://x.example/i"}, {"signature", "s"}})},
           {"/reset", {{"action", "reset"}}},
           {"/big500", {{"status", 500}, {"repeat", "x"}, {"count", 40 << 20}}},
           {"/lie", {{"action", "lie-length"}, {"length", "5000"}, {"body", "{\"ver"}}}});
  ScriptedServer second_server(json{{"/valid", answer_json(200, single_manifest("v0.3.3"))},
                                    {"/404", answer_text(404, "gone")},
                                    {"/noversion", answer_json(200, json{{"name", "1.0"}})}});
  auto first = [&](const char* p) { return first_server.origin() + p; };
  auto second = [&](const char* p) { return second_server.origin() + p; };

  struct Case {
    const char* name;
    std::string endpoint1, endpoint2;
    bool second_asked;
    std::string outcome;  // "offer", "none", or the error text (a prefix for transport errors)
  };
  const Case cases[] = {
      {"unreachable then valid", unreachable(), second("/valid"), true, "offer"},
      {"reset then valid", first("/reset"), second("/valid"), true, "offer"},
      {"404 then unreachable", first("/404"), unreachable(), false, connection_error},
      {"404 twice", first("/404"), second("/404"), true, "Could not fetch a valid release JSON from the remote"},
      {"unreachable then 404", unreachable(), second("/404"), true, connection_error},
      {"204 first", first("/204"), second("/valid"), false, "none"},
      {"HTML first", first("/html"), second("/valid"), false,
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'"},
      {"no version, then valid", first("/noversion"), second("/valid"), true, "offer"},
      {"no version, then 404", first("/noversion"), second("/404"), true, "missing field `version`"},
      {"unreachable, then bad manifest", unreachable(), second("/noversion"), true,
       "unexpected end of input after minor version number"},
      {"bad manifest, then unreachable", first("/noversion"), unreachable(), false, connection_error},
      {"server error with a large body, then valid", first("/big500"), second("/valid"), true, "offer"},
      {"body cut short", first("/lie"), second("/valid"), false, "Transferred a partial file"},
  };
  for (const auto& c : cases) {
    // The second server serves every case, so whether it was asked is read from its log growing
    // during this one check.
    const std::size_t asked_before = second_server.requests().size();
    auto result = check_for_update(settings_for({c.endpoint1, c.endpoint2}));
    const bool second_asked = second_server.requests().size() > asked_before;
    if (c.outcome == "offer") {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      ASSERT_TRUE(result->has_value()) << c.name;
      EXPECT_EQ((*result)->version, "0.3.3") << c.name;
    } else if (c.outcome == "none") {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_FALSE(result->has_value()) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_TRUE(result.error().starts_with(c.outcome)) << c.name << ": " << result.error();
    }
    // When the second endpoint is unreachable() the second server takes no part, so the flag is
    // checked only for endpoints on it; the false in those cases is never compared.
    if (c.endpoint2.starts_with(second_server.origin())) {
      EXPECT_EQ(second_asked, c.second_asked) << c.name;
    }
  }
}

// The first check shows the defaults: Accept is application/json and User-Agent is kUserAgent. The
// second configures a lowercase "accept", which replaces the default rather than being sent beside
// it, since exactly one Accept arrives; other configured headers pass through and the User-Agent
// stays.
TEST(CheckForUpdate, RequestCarriesAcceptAndUserAgent) {
  ScriptedServer server(json{{"*", answer_json(200, single_manifest("0.3.3"))}});
  ASSERT_TRUE(check_for_update(settings_for({server.origin() + "/a"})).has_value());

  UpdaterConfig config = windows_config();
  config.settings.headers = {{"accept", "application/vnd.release+json"}, {"X-Channel", "stable"}};
  ASSERT_TRUE(check_for_update(settings_for({server.origin() + "/b"}, config)).has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(test::header(requests[0], "Accept"), "application/json");
  EXPECT_EQ(test::header(requests[0], "User-Agent"), std::string(kUserAgent));
  EXPECT_EQ(test::header_count(requests[1], "Accept"), 1);
  EXPECT_EQ(test::header(requests[1], "Accept"), "application/vnd.release+json");
  EXPECT_EQ(test::header(requests[1], "X-Channel"), "stable");
  EXPECT_EQ(test::header(requests[1], "User-Agent"), std::string(kUserAgent));
}

// Every route answers 404, so each check fails with the generic text and only the logged request
// path matters. Placeholders are filled whether the braces are raw or percent-encoded, in path and
// query alike; a '+' in the version becomes %2B, and with no packaging mark each {{bundle_type}}
// becomes "unknown".
TEST(CheckForUpdate, PlaceholdersAreFilledInPathAndQuery) {
  ScriptedServer server(json{{"*", answer_text(404, "no")}});
  struct Case {
    std::string path;
    const char* version;
    std::optional<std::string> kind;
    std::string requested;
  };
  const Case cases[] = {
      {"/{{target}}/{{arch}}/{{current_version}}", "0.3.2", "nsis", "/windows/x86_64/0.3.2"},
      {"/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D", "0.3.2", "nsis", "/windows/x86_64/0.3.2"},
      {"/r/{{current_version}}", "1.0.0+7", "nsis", "/r/1.0.0%2B7"},
      {"/r/{{current_version}}", "1.0.0-rc.1+build.5", "nsis", "/r/1.0.0-rc.1%2Bbuild.5"},
      {"/latest.json?v={{current_version}}&t={{target}}&b={{bundle_type}}", "0.3.2", "nsis",
       "/latest.json?v=0.3.2&t=windows&b=nsis"},
      {"/{{bundle_type}}/{{bundle_type}}", "0.3.2", std::nullopt, "/unknown/unknown"},
  };
  for (const auto& c : cases) {
    UpdaterConfig config = windows_config();
    config.settings.running_version = parse_semver(c.version).value();
    config.settings.packaging_mark = c.kind;
    auto result = check_for_update(settings_for({server.origin() + c.path}, config));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Could not fetch a valid release JSON from the remote");
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["url"], c.requested) << c.path;
  }
  // The length 14 keeps the trailing NUL, which the C-string constructor would drop. Traced: '+'
  // becomes %2B, bytes 0x01, 0x7f, 0xc3 and 0xa9 become %01, %7F, %C3, %A9 in uppercase hex, the
  // space and '%' stay as they are, and the NUL becomes %00, so the kept '%' before it gives
  // "%%00".
  EXPECT_EQ(encode_version(std::string("1.0.0+a\x01\x7f\xc3\xa9 %\0", 14)), "1.0.0%2Ba%01%7F%C3%A9 %%00");
}

// Against the running 0.3.2: a "v" prefix is dropped (even "vv1.0.0" is read as newer), equal
// versions and a prerelease of 0.3.2 are not newer, build metadata on the same version (0.3.2+1)
// counts as newer while 0.3.1+99 does not, and 0.4.0-alpha is newer by its minor number.
TEST(DecideUpdate, ComparesWithTheRunningVersion) {
  const std::pair<const char*, bool> cases[] = {
      {"v0.3.3", true},    {"0.3.2", false},  {"0.3.2-beta.1", false}, {"0.3.2+1", true},
      {"0.3.1+99", false}, {"vv1.0.0", true}, {"0.4.0-alpha", true},
  };
  for (const auto& [version, newer] : cases) {
    auto result = decide_update(fetched(single_manifest(version)), settings_for({kSomeEndpoint}));
    ASSERT_TRUE(result.has_value()) << version << ": " << result.error();
    EXPECT_EQ(result->has_value(), newer) << version;
  }
}

// The offer joins the release fields of the manifest with a copy of the settings, arguments and
// install mode included, so download_and_install can work from the offer alone; the version loses
// its "v" and the raw manifest is kept as served.
TEST(CheckForUpdate, OfferCarriesTheReleaseAndTheSettings) {
  const json manifest = single_manifest("v0.3.3");
  ScriptedServer server(json{{"*", answer_json(200, manifest)}});
  UpdaterConfig config = windows_config();
  config.settings.running_args = {"--flag", "two words"};
  config.settings.installer_args = {"/D=C:\\Ombrel"};
  config.settings.install_mode = InstallMode::Quiet;
  auto result = check_for_update(settings_for({server.origin() + "/latest.json"}, config));
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->has_value());
  const UpdateOffer& offer = **result;
  EXPECT_EQ(offer.version, "0.3.3");
  EXPECT_EQ(offer.running_version, "0.3.2");
  EXPECT_EQ(offer.date, "2026-03-01T12:00:00+02:00");
  EXPECT_EQ(offer.notes, "Bug fixes");
  EXPECT_EQ(offer.download_url, "https://dl.example.com/single.exe");
  EXPECT_EQ(offer.signature, "c2luZ2xl");
  EXPECT_EQ(offer.raw_manifest, manifest);
  EXPECT_EQ(offer.settings.product_name, "Ombrel");
  EXPECT_EQ(offer.settings.pubkey, "cHVia2V5");
  EXPECT_EQ(offer.settings.running_args, config.settings.running_args);
  EXPECT_EQ(offer.settings.installer_args, config.settings.installer_args);
  EXPECT_EQ(offer.settings.install_mode, InstallMode::Quiet);
}

// With no top-level url the entry comes from platforms. With a mark set, "<target>-<arch>-<mark>"
// is tried before "<target>-<arch>"; without one only the plain key is tried and a marked key is
// ignored. The error lists the keys tried, in that order.
TEST(DecideUpdate, PlatformKeyLookup) {
  const json other = {{"url", "https://dl.example.com/other"}, {"signature", "b3RoZXI="}};
  struct Case {
    const char* name;
    json platforms;
    std::optional<std::string> kind;
    std::string expected;  // the url found, or the error
  };
  const Case cases[] = {
      {"only the plain key", {{"windows-x86_64", kSignedEntry}, {"linux-x86_64", other}}, "nsis", kSignedEntry["url"]},
      {"installer kind wins",
       {{"windows-x86_64", other}, {"windows-x86_64-nsis", kSignedEntry}},
       "nsis",
       kSignedEntry["url"]},
      {"no kind ignores the kind key",
       {{"windows-x86_64-nsis", other}, {"windows-x86_64", kSignedEntry}},
       std::nullopt,
       kSignedEntry["url"]},
      {"another system only",
       {{"darwin-aarch64", other}},
       "nsis",
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"another system only, no kind",
       {{"linux-x86_64", other}},
       std::nullopt,
       "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object"},
      {"empty platforms", json::object(), "msi",
       "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were found in the response "
       "`platforms` object"},
  };
  for (const auto& c : cases) {
    UpdaterConfig config = windows_config();
    config.settings.packaging_mark = c.kind;
    auto result = decide_update(fetched(json{{"version", "1.0.0"}, {"platforms", c.platforms}}),
                                settings_for({kSomeEndpoint}, config));
    // Error cases are told apart from url cases by the start of the expected text.
    if (c.expected.starts_with("None")) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.expected) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      ASSERT_TRUE(result->has_value()) << c.name;
      EXPECT_EQ((*result)->download_url, c.expected) << c.name;
      EXPECT_EQ((*result)->signature, kSignedEntry["signature"]) << c.name;
    }
  }
  // Not newer: the platform lookup is never reached.
  auto result = decide_update(fetched(json{{"version", "0.3.2"}, {"platforms", {{"darwin-aarch64", other}}}}),
                              settings_for({kSomeEndpoint}));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->has_value());
}

// Each limit ends the whole check with its own error instead of falling back, which the log check
// at the end proves by /valid never being asked. The inputs sit past the limits: /many holds one
// array and 100001 objects, 100002 values against 100000; /huge is (16 << 20) + 1 = 16777217 bytes
// against 16777216; /deep and /deep-member nest far past 256, the latter after otherwise valid
// fields.
TEST(CheckForUpdate, HostileBodiesEndTheCheckWithAnError) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  std::string deep_member = R"({"version":"9.0.0","url":"https://x.example/i","signature":"s","x":)";
  deep_member += std::string(5000, '{');
  for (int i = 0; i < 5000; ++i) deep_member += "}";
  // Braces inside strings do not count as nesting.
  const std::string braces_in_string =
      R"({"version":"9.0.0","url":"https://x.example/i","signature":"s","notes":")" + std::string(1000, '[') + "\"}";
  std::string many = "[{}";
  for (int i = 0; i < 100000; ++i) many += ",{}";
  many += "]";
  ScriptedServer server(json{{"/many", answer_text(200, many)},
                             {"/deep", answer_text(200, deep)},
                             {"/deep-member", answer_text(200, deep_member)},
                             {"/strings", answer_text(200, braces_in_string)},
                             {"/huge", {{"status", 200}, {"repeat", " "}, {"count", (16 << 20) + 1}}},
                             {"/truncated", answer_text(200, R"({"version":"1.0.0","url":"https://x.exa)")},
                             {"/valid", answer_json(200, single_manifest("9.0.0"))}});
  struct Case {
    const char* path;
    std::string error;
  };
  const Case cases[] = {
      {"/many", "JSON with more than 100000 values"},
      {"/deep", "JSON nesting deeper than 256 levels"},
      {"/deep-member", "JSON nesting deeper than 256 levels"},
      {"/huge", "response body is larger than the limit of 16777216 bytes"},
      {"/truncated",
       "parse error at line 1, column 40: syntax error while parsing value - invalid string: missing "
       "closing quote; last read: '\"https://x.exa'"},
  };
  for (const auto& c : cases) {
    // /valid comes second in every list, so any fallback would show in the log.
    auto result = check_for_update(settings_for({server.origin() + c.path, server.origin() + "/valid"}));
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
  // The 1000 brackets inside the notes string must not trip the depth limit; 9.0.0 is newer than
  // 0.3.2, so an offer comes back.
  auto fine = check_for_update(settings_for({server.origin() + "/strings"}));
  ASSERT_TRUE(fine.has_value()) << fine.error();
  EXPECT_TRUE(fine->has_value());
  const auto requests = server.requests();
  for (const auto& r : requests) EXPECT_NE(r["url"], "/valid");
}

TEST(CheckForUpdate, ATricklingServerCannotHoldTheCheck) {
  // Five bytes a second pass the stall rule for ever; the check's own limit ends it.
  ScriptedServer server(
      json{{"/trickle", {{"action", "trickle"}}}, {"/valid", answer_json(200, single_manifest("9.0.0"))}});
  UpdaterConfig config = windows_config();
  // The 1500 ms check_time_limit bounds the whole check rather than each read; the last line pins
  // the default of 60 seconds.
  config.settings.check_time_limit = std::chrono::milliseconds(1500);
  auto result = check_for_update(settings_for({server.origin() + "/trickle", server.origin() + "/valid"}, config));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Timeout was reached")) << result.error();
  // The time is spent: the next endpoint is not asked, as after any body that could not be read.
  for (const auto& r : server.requests()) EXPECT_NE(r["url"], "/valid");
  EXPECT_EQ(UpdaterSettings{}.check_time_limit, std::chrono::seconds(60));
}

TEST(CheckForUpdate, HttpsEndpointNeedsATrustedCertificate) {
  test::TempDir dir;
  const auto pki = test::make_test_pki(dir.path());
  ScriptedServer secure(json{{"*", answer_json(200, single_manifest("0.3.3"))}}, pki.server_cert, pki.server_key);
  UpdaterConfig config = windows_config();
  config.settings.transport.insecure_transport_allowed = false;

  auto refused = check_for_update(settings_for({secure.origin() + "/latest.json"}, config));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("SSL peer certificate or SSH remote key was not OK")) << refused.error();

  config.settings.transport.ca_bundle = pki.ca_cert.string();
  auto accepted = check_for_update(settings_for({secure.origin() + "/latest.json"}, config));
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_TRUE(accepted->has_value());
}

// Set-up errors carry a prefix naming their stage: "endpoint: " for an endpoint that is not https
// while insecure transport is off, "build: " for an empty endpoint list or an executable path that
// fails or yields no extract path. The scheme check ignores case, and an empty executable_path
// falls back to the running test binary.
TEST(PrepareUpdater, SetUpFailures) {
  const std::vector<std::string> secure = {"https://updates.example.com/stable/latest.json",
                                           "https://code.example.com/o/r/releases/latest/download/latest.json"};
  UpdaterConfig config = windows_config();
  config.settings.transport.insecure_transport_allowed = false;

  auto ok = prepare_updater(config, secure);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->endpoints, secure);
  EXPECT_EQ(ok->target, "windows");
  EXPECT_EQ(ok->packaging_mark, "nsis");

  auto plain = prepare_updater(config, {secure[0], "http://code.example.com/latest.json"});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), "endpoint: The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(check_endpoint_schemes({"HTTP://x.example/"}, config.settings.transport).error(),
            "The configured updater endpoint must use a secure protocol like `https`.");

  auto none = prepare_updater(config, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "build: Updater does not have any endpoints set.");

  config.executable_path = [] {
    return std::expected<std::filesystem::path, std::string>(std::unexpected("No such file or directory (os error 2)"));
  };
  EXPECT_EQ(prepare_updater(config, secure).error(), "build: No such file or directory (os error 2)");

  config.executable_path = [] { return std::expected<std::filesystem::path, std::string>("/"); };
  EXPECT_EQ(prepare_updater(config, secure).error(), "build: Failed to determine updater package extract path.");

  config.executable_path = {};  // the real executable of this test
  EXPECT_TRUE(prepare_updater(config, secure).has_value());
}

}  // namespace
}  // namespace ombrel::update
