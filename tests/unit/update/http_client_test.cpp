/*
 * Tests for http_get against ScriptedServer, a local server that answers each path or method as
 * its route script says and records the requests it got. http_get gives a response with status,
 * body and content length for every HTTP status, or an error whose text begins with libcurl's own
 * message and whose status is set once an answer's head had arrived. The options set headers, a
 * progress callback, a stall timeout, a body limit, whether a refused answer's body is skipped,
 * and the transport's trust rules. Other tests cover the certificate and host name checks,
 * proxies, how much memory a body costs, and the status text helpers.
 */
#include "update/http_client.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>

#include "proxy_environment.h"
#include "support.h"

namespace ombrel::update {
namespace {
using nlohmann::json;
using ombrel::test::ProxyEnvironment;
using test::ScriptedServer;
using test::TempDir;

TEST(HttpGet, SendsHeadersAndReturnsAnyStatusWithItsBody) {
  ScriptedServer server(json{{"/ok", {{"status", 200}, {"body", "hello"}}},
                             {"/chunked", {{"status", 200}, {"body", "streamed"}, {"chunked", true}}},
                             {"/missing", {{"status", 404}, {"body", "nope"}}}});
  HttpGetOptions options;
  // An empty header value must be sent as a header with an empty value, not dropped, and no header
  // may be sent twice.
  options.headers = {{"Accept", "application/json"}, {"X-Empty", ""}};
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  options.progress = [&](std::uint64_t got, std::optional<std::uint64_t> total) { progress.emplace_back(got, total); };

  auto ok = http_get(server.origin() + "/ok", options);
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_EQ(ok->content_length, 5u);
  ASSERT_FALSE(progress.empty());
  // With a Content-Length of 5, the last progress call reports 5 bytes read out of a known total
  // of 5.
  EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::optional<std::uint64_t>>{5, 5}));

  progress.clear();
  auto chunked = http_get(server.origin() + "/chunked", options);
  ASSERT_TRUE(chunked.has_value()) << chunked.error().text;
  EXPECT_EQ(chunked->body, "streamed");
  // A chunked answer has no length, so content_length and every progress total stay empty.
  EXPECT_EQ(chunked->content_length, std::nullopt);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().second, std::nullopt);

  auto missing = http_get(server.origin() + "/missing", options);
  // A 404 is an answer, not an error; the caller decides what a status means.
  ASSERT_TRUE(missing.has_value()) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(test::header(requests[0], "User-Agent"), std::string(kUserAgent));
  EXPECT_EQ(test::header(requests[0], "Accept"), "application/json");
  EXPECT_EQ(test::header_count(requests[0], "Accept"), 1);
  EXPECT_EQ(test::header_count(requests[0], "X-Empty"), 1);
  EXPECT_EQ(test::header(requests[0], "X-Empty"), "");
}

TEST(HttpGet, TransportFaultsEndWithTheClientsErrorText) {
  ScriptedServer server(json{{"/reset", {{"action", "reset"}}},
                             {"/stall", {{"action", "stall"}}},
                             {"/lie", {{"action", "lie-length"}, {"length", "99999999999999"}, {"body", "abc"}}},
                             {"/big", {{"status", 200}, {"repeat", "0123456789"}, {"count", 2000}}}});
  HttpGetOptions options;
  // One second without data ends the /stall request, so that case fails fast.
  options.stall_timeout = std::chrono::seconds(1);
  struct Case {
    std::string path;
    std::size_t max_body;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"/reset", kDefaultMaxBody, "Failure when receiving data from the peer"},
      {"/stall", kDefaultMaxBody, "Timeout was reached"},
      // A peer announcing terabytes and sending three bytes is a short body, not an allocation.
      {"/lie", kDefaultMaxBody, "Transferred a partial file"},
      {"/big", 19999, "response body is larger than the limit of 19999 bytes"},
  };
  for (const auto& c : cases) {
    options.max_body = c.max_body;
    auto r = http_get(server.origin() + c.path, options);
    ASSERT_FALSE(r.has_value()) << c.path << " gave status " << r->status;
    EXPECT_TRUE(r.error().text.starts_with(c.error_prefix)) << c.path << ": " << r.error().text;
  }
  options.max_body = 20000;
  auto exact = http_get(server.origin() + "/big", options);
  ASSERT_TRUE(exact.has_value()) << exact.error().text;
  EXPECT_EQ(exact->body.size(), 20000u);

  // Nothing listens on this port, so the connection itself fails.
  auto refused = http_get("http://127.0.0.1:" + std::to_string(test::unused_port()) + "/", options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text.starts_with("Couldn't connect to server")) << refused.error().text;
}

TEST(HttpGet, FollowsRedirectsButNeverDowngradesToPlainHttp) {
  TempDir dir;
  const auto pki = test::make_test_pki(dir.path());
  ScriptedServer plain(json{{"/final", {{"status", 200}, {"body", "plain"}}},
                            {"/hop", {{"status", 302}, {"headers", {{"Location", "/final"}}}}}});
  ScriptedServer secure(json{{"/final", {{"status", 200}, {"body", "secure"}}},
                             {"/hop", {{"status", 301}, {"headers", {{"Location", "/final"}}}}},
                             {"/down", {{"status", 302}, {"headers", {{"Location", plain.origin() + "/final"}}}}}},
                        pki.server_cert, pki.server_key);
  HttpGetOptions options;
  options.transport.ca_bundle = pki.ca_cert.string();

  // A redirect that stays on https is followed, and the final answer's status and body are
  // returned.
  auto hop = http_get(secure.origin() + "/hop", options);
  ASSERT_TRUE(hop.has_value()) << hop.error().text;
  EXPECT_EQ(hop->status, 200);
  EXPECT_EQ(hop->body, "secure");

  // A redirect from https to http is refused with libcurl's protocol error, and the plain server
  // never gets a request.
  auto down = http_get(secure.origin() + "/down", options);
  ASSERT_FALSE(down.has_value()) << down->body;
  EXPECT_TRUE(down.error().text.starts_with("Unsupported protocol")) << down.error().text;
  EXPECT_TRUE(plain.requests().empty());

  // With plain transport allowed, both the downgrade and a redirect between http addresses are
  // followed.
  options.transport.insecure_transport_allowed = true;
  auto allowed = http_get(secure.origin() + "/down", options);
  ASSERT_TRUE(allowed.has_value()) << allowed.error().text;
  EXPECT_EQ(allowed->body, "plain");
  auto plain_hop = http_get(plain.origin() + "/hop", options);
  ASSERT_TRUE(plain_hop.has_value()) << plain_hop.error().text;
  EXPECT_EQ(plain_hop->body, "plain");
}

TEST(HttpGet, CertificateAndHostNameAreVerifiedUnlessSwitchedOff) {
  TempDir dir;
  const auto pki = test::make_test_pki(dir.path());
  const json routes{{"*", {{"status", 200}, {"body", "tls"}}}};
  ScriptedServer good(routes, pki.server_cert, pki.server_key);
  ScriptedServer other(routes, pki.other_cert, pki.other_key);

  struct Case {
    const char* name;
    const ScriptedServer* server;
    bool trust_ca, invalid_certs, invalid_hostnames;
    bool accepted;
  };
  // A certificate passes only when its authority is trusted, or invalid certificates are accepted.
  // Its name must match the host unless invalid host names are accepted. Both failures give the
  // same error text.
  const Case cases[] = {
      {"unknown authority", &good, false, false, false, false},
      {"trusted authority", &good, true, false, false, true},
      {"unknown authority, invalid certs accepted", &good, false, true, false, true},
      {"certificate for another name", &other, true, false, false, false},
      {"another name, invalid host names accepted", &other, true, false, true, true},
  };
  for (const auto& c : cases) {
    HttpGetOptions options;
    if (c.trust_ca) options.transport.ca_bundle = pki.ca_cert.string();
    options.transport.accept_invalid_certs = c.invalid_certs;
    options.transport.accept_invalid_hostnames = c.invalid_hostnames;
    auto r = http_get(c.server->origin() + "/", options);
    EXPECT_EQ(r.has_value(), c.accepted) << c.name << ": " << (r ? r->body : r.error().text);
    if (r) {
      EXPECT_EQ(r->body, "tls") << c.name;
    } else {
      EXPECT_TRUE(r.error().text.starts_with("SSL peer certificate or SSH remote key was not OK"))
          << c.name << ": " << r.error().text;
    }
  }
}

// error.status tells the two cases apart: empty when no answer's head arrived, as for the reset,
// and the answer's status when the head came but the body failed, as for the 99-byte length with 3
// bytes sent.
TEST(HttpGet, TellsAFailedRequestFromAFailedBody) {
  ScriptedServer server(json{{"/reset", {{"action", "reset"}}},
                             {"/lie", {{"action", "lie-length"}, {"length", "99"}, {"body", "abc"}}},
                             {"/hop", {{"status", 302}, {"headers", {{"Location", "/big404"}}}}},
                             {"/big404", {{"status", 404}, {"repeat", "x"}, {"count", 1 << 20}}},
                             {"/teapot", {{"status", 418}, {"body", "short and stout"}}}});
  HttpGetOptions options;
  options.transport.insecure_transport_allowed = true;

  auto reset = http_get(server.origin() + "/reset", options);
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().status, std::nullopt);

  auto cut = http_get(server.origin() + "/lie", options);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().status, 200);
  EXPECT_TRUE(cut.error().text.starts_with("Transferred a partial file")) << cut.error().text;

  // A refused answer's body is not read when the caller does not want it,
  // also behind a redirect.
  options.max_body = 1000;
  // /hop redirects to /big404, a 404 with a body of 1 << 20 bytes, over the 1000-byte limit; since
  // the body is skipped, the call succeeds with status 404 and an empty body.
  options.discard_non_success_body = true;
  auto discarded = http_get(server.origin() + "/hop", options);
  ASSERT_TRUE(discarded.has_value()) << discarded.error().text;
  EXPECT_EQ(discarded->status, 404);
  EXPECT_EQ(discarded->body, "");

  options.discard_non_success_body = false;
  // The 15-byte body of a 418 fits within 1000 bytes and is kept.
  auto kept = http_get(server.origin() + "/teapot", options);
  ASSERT_TRUE(kept.has_value()) << kept.error().text;
  EXPECT_EQ(kept->status, 418);
  EXPECT_EQ(kept->body, "short and stout");
  // Without skipping, the same redirect fails on the body limit, and the error keeps the 404
  // status.
  auto too_big = http_get(server.origin() + "/hop", options);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().status, 404);
  EXPECT_EQ(too_big.error().text, "response body is larger than the limit of 1000 bytes");
}

TEST(HttpGet, ThroughAnHttpsProxy) {
  TempDir dir;
  const auto pki = test::make_test_pki(dir.path());
  ScriptedServer secure(
      json{{"/ok", {{"status", 200}, {"body", "tunnelled"}}}, {"/missing", {{"status", 404}, {"body", "nope"}}}},
      pki.server_cert, pki.server_key);
  ScriptedServer tunnel(json{{"CONNECT", {{"action", "tunnel"}}}});
  ScriptedServer refusing(json{{"CONNECT", {{"status", 403}}}});
  ScriptedServer wants_auth(
      json{{"CONNECT", {{"status", 407}, {"headers", {{"Proxy-Authenticate", "Basic realm=\"office\""}}}}}});
  HttpGetOptions options;
  options.transport.ca_bundle = pki.ca_cert.string();

  {
    // While env is in scope, the requests go through the tunnel proxy, as the CONNECT requests it
    // records show.
    ProxyEnvironment env(tunnel.origin());
    // The proxy's "200 Connection established" is not the server's answer,
    // also when a refused answer ends the transfer after its head.
    for (const bool discard : {false, true}) {
      options.discard_non_success_body = discard;
      auto ok = http_get(secure.origin() + "/ok", options);
      ASSERT_TRUE(ok.has_value()) << discard << ": " << ok.error().text;
      EXPECT_EQ(ok->status, 200) << discard;
      EXPECT_EQ(ok->body, "tunnelled") << discard;
      auto missing = http_get(secure.origin() + "/missing", options);
      ASSERT_TRUE(missing.has_value()) << discard << ": " << missing.error().text;
      EXPECT_EQ(missing->status, 404) << discard;
    }
    const auto asked = tunnel.requests();
    // Two requests for each of two discard values, each with its own CONNECT, make four; the
    // server behind the proxy also got four.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0]["method"], "CONNECT");
    EXPECT_EQ(secure.requests().size(), 4u);
  }
  struct Case {
    const ScriptedServer* proxy;
    std::string named;
  };
  const Case cases[] = {
      {&refusing, "(the proxy refused the tunnel: 403 Forbidden)"},
      {&wants_auth, "(the proxy wants authentication: 407 Proxy Authentication Required)"},
  };
  // A tunnel the proxy refuses fails with an error that names the proxy's status. The error's
  // status stays empty because the server never answered, and at 669 the server still has only its
  // four requests.
  for (const auto& c : cases) {
    ProxyEnvironment env(c.proxy->origin());
    auto r = http_get(secure.origin() + "/ok", options);
    ASSERT_FALSE(r.has_value()) << c.named;
    EXPECT_NE(r.error().text.find(c.named), std::string::npos) << r.error().text;
    EXPECT_EQ(r.error().status, std::nullopt) << c.named;
  }
  EXPECT_EQ(secure.requests().size(), 4u);
}

// The peak resident size of this process so far, in bytes. Each test runs in
// a process of its own, so a rise within a test is the test's own.
long peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // getrusage reports ru_maxrss in kilobytes on Linux, so the product is in bytes.
  return usage.ru_maxrss * 1024L;
}

// A body of unknown length must not grow by doubling: at the moment of a
// doubling the old and the new copy are both alive, up to twice the body.
TEST(HttpGet, ABodyOfUnknownLengthCostsItsOwnSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "resident sizes mean nothing under a sanitizer's allocator";
#endif
  // Just past a size where a doubling string grows (60 to 120 MiB in libstdc++),
  // where doubling would cost most.
  constexpr long kBody = 64L << 20;
  ScriptedServer server(json{{"/chunked", {{"status", 200}, {"repeat", "x"}, {"count", kBody}, {"chunked", true}}},
                             {"/small", {{"status", 200}, {"body", "warm"}, {"chunked", true}}}});
  HttpGetOptions options;
  // A limit of 1 GiB, so the limit never stops this body.
  options.max_body = std::size_t{1} << 30;
  // The first request loads libcurl and its TLS library; that is not the body's cost.
  ASSERT_TRUE(http_get(server.origin() + "/small", options).has_value());
  const long before = peak_resident_bytes();
  auto got = http_get(server.origin() + "/chunked", options);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  ASSERT_EQ(got->body.size(), static_cast<std::size_t>(kBody));
  EXPECT_EQ(got->content_length, std::nullopt);
  const long rise = peak_resident_bytes() - before;
  // The rise must stay under 1.25 times the body, 80 MiB, well below the near twice the body a
  // doubling buffer would hold at its peak.
  EXPECT_LT(rise, kBody + kBody / 4) << "the body cost " << rise / (1 << 20) << " MiB";
}

TEST(HttpStatusText, StandardPhraseOrUnknownMarker) {
  // status_text writes the code followed by its standard phrase. Codes without one, such as 599
  // and 299, get the "<unknown status code>" marker, and reason_phrase has nothing for 0.
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(302), "302 Found");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_FALSE(reason_phrase(0).has_value());
}

}  // namespace
}  // namespace ombrel::update
