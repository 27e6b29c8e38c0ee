#pragma once
// One HTTP GET, shared by the release check and the installer download.
// The whole body lands in one string; nothing is written to disk.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/updater_settings.h"

namespace ombrel::update {

// Product token of the updater, sent as User-Agent with every request.
inline constexpr std::string_view kUserAgent = "ombrel-updater/0.3.2";

// Largest body accepted unless the caller says otherwise.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{1} << 30;  // 1 GiB

struct HttpGetOptions {
  Headers headers;            // sent as given; callers add Accept themselves
  TransportPolicy transport;  // verification switches, CA bundle, http allowed
  std::string user_agent = std::string(kUserAgent);
  std::size_t max_body = kDefaultMaxBody;
  // A transfer that moves no byte for this long is abandoned; there is no
  // limit on the total time of a request. Zero disables the stall check.
  std::chrono::seconds stall_timeout{60};
  // Limit on the whole request, from connecting to the last byte; zero: none.
  std::chrono::milliseconds total_timeout{0};
  // Called after every received chunk; `total` is the announced Content-Length.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
  // Called with every chunk of the final response's body as it is kept.
  std::function<void(std::string_view chunk)> on_chunk;
  // When set, a final status outside 200-299 ends the transfer right after the
  // response head: the response comes back with that status and an empty body.
  bool discard_non_success_body = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::optional<std::uint64_t> content_length;  // as announced by the final response
};

struct HttpError {
  std::string text;  // the HTTP client's description
  // Status of the final response when the failure came after its head, i.e.
  // while reading the body; nullopt when the request itself failed.
  std::optional<long> status;
};

// GETs `url`, following redirects (a code host's release downloads redirect to
// their storage). A redirect to plain http is refused unless the transport
// policy allows insecure transport. Any status is a response; the error holds
// the HTTP client's description and tells a failed request apart from a
// failed body read.
std::expected<HttpResponse, HttpError> http_get(const std::string& url, const HttpGetOptions& options);

// Standard reason phrase of an HTTP status code; nullopt when it has none.
std::optional<std::string_view> reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

}  // namespace ombrel::update
