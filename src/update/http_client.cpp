/*
 * Performs one HTTP GET through a dynamically loaded libcurl, with the whole body kept in memory.
 * http_get configures an easy handle and routes libcurl's header and body callbacks into a
 * per-request Sink. on_header works out which response head is final and can abort a refused
 * transfer early. on_body enforces the size limit and feeds the chunk and progress hooks. After
 * the transfer, the Sink's flags decide between a discarded refusal, a sink failure, a libcurl
 * error and a normal response. status_text renders codes for error messages.
 */
#include "update/http_client.h"

#include "platform/curl_library.h"
#include "platform/memory.h"

#include <algorithm>
#include <new>

namespace ombrel::update {
namespace {

// Reserving for the announced size saves the copies of a growing buffer. The
// announcement is only the peer's word, so the reservation never exceeds the
// body limit; and reserving costs address space only: pages are used as the
// data arrives. Without an announcement the whole limit is reserved, for the
// same reason: a doubling buffer would hold the old and the new copy at once
// (1.5 GiB at the 1 GiB limit). A reservation the OS refuses falls back to
// growing.
constexpr std::size_t kHugePageWorthy = std::size_t{8} << 20;

// Shared state for one transfer. It is filled by both callbacks and read by http_get once
// easy_perform returns.
struct Sink {
  CURL* easy = nullptr;
  const HttpGetOptions* options = nullptr;
  std::string body;
  bool reserved = false;
  std::optional<std::uint64_t> total;
  std::string failure;  // set when the sink itself ends the transfer
  // Response heads: redirects that will be followed are not final.
  bool saw_location = false;
  std::optional<long> final_status;
  // Set when on_header aborts on a non-2xx final status. http_get then reports that status as a
  // response with an empty body, not as an error.
  bool discarded = false;
};

bool starts_with_icase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  // Each status line begins a new head, so a Location seen in an earlier head does not carry over.
  if (line.starts_with("HTTP/")) {
    sink.saw_location = false;
  } else if (starts_with_icase(line, "location:")) {
    sink.saw_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    platform::loaded_curl_library().easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
    // A proxy's answer to CONNECT leaves the response code at 0: it is the
    // tunnel's head, not the server's. (Such heads are suppressed anyway.)
    if (status == 0) return n;
    const bool interim = status >= 100 && status < 200;
    // Example: a 301 with Location is followed (FOLLOWLOCATION is on) and is not final. The 200
    // after it is final. A 304 without Location is final.
    const bool followed = status >= 300 && status < 400 && sink.saw_location;
    if (!interim && !followed) {
      sink.final_status = status;
      if (sink.options->discard_non_success_body && (status < 200 || status > 299)) {
        sink.discarded = true;
        // Returning a count other than n makes libcurl abort the transfer.
        return 0;
      }
    }
  }
  return n;
}

std::optional<std::uint64_t> announced_length(CURL* easy) {
  curl_off_t length = -1;
  if (platform::loaded_curl_library().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (!sink.reserved) {
    sink.reserved = true;
    sink.total = announced_length(sink.easy);
    {
      // Example with a 1 GiB limit: an announced 10 MiB reserves 10 MiB, while an announced 5 GiB
      // or no announcement reserves 1 GiB.
      const std::uint64_t want =
          std::min<std::uint64_t>(sink.total.value_or(sink.options->max_body), sink.options->max_body);
      try {
        sink.body.reserve(static_cast<std::size_t>(want));
        // Huge-page advice is given only for buffers of at least kHugePageWorthy (8 MiB).
        if (sink.body.capacity() >= kHugePageWorthy)
          platform::advise_huge_pages(sink.body.data(), sink.body.capacity());
      } catch (const std::bad_alloc&) {
        // Grow as the data arrives instead.
      }
    }
  }
  // This is written as a subtraction so the check cannot overflow; body.size() never exceeds
  // max_body because any chunk that would cross the limit is refused here.
  if (n > sink.options->max_body - sink.body.size()) {
    sink.failure = "response body is larger than the limit of " + std::to_string(sink.options->max_body) + " bytes";
    return 0;
  }
  try {
    sink.body.append(data, n);
  } catch (const std::bad_alloc&) {
    sink.failure = "out of memory while reading the response body after " + std::to_string(sink.body.size()) + " bytes";
    return 0;
  } catch (const std::length_error&) {
    sink.failure = "response body too large to hold in memory";
    return 0;
  }
  // The hooks run only after the append succeeds, so a digest fed by on_chunk covers exactly the
  // kept bytes.
  if (sink.options->on_chunk) sink.options->on_chunk(std::string_view(data, n));
  if (sink.options->progress) sink.options->progress(sink.body.size(), sink.total);
  return n;
}

// Appends libcurl's error-buffer detail without its trailing newlines, and only when it adds
// something beyond the generic message.
std::string curl_error(CURLcode rc, const char* detail) {
  std::string text = platform::loaded_curl_library().easy_strerror(rc);
  if (detail && *detail) {
    std::string_view d(detail);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.remove_suffix(1);
    if (d != text) text += std::string(": ") + std::string(d);
  }
  return text;
}

}  // namespace

std::expected<HttpResponse, HttpError> http_get(const std::string& url, const HttpGetOptions& options) {
  const auto library = platform::curl_library();
  if (!library) return std::unexpected(HttpError{library.error(), std::nullopt});
  const platform::CurlLibrary& curl = **library;
  platform::CurlEasy easy(curl.easy_init());
  if (!easy) return std::unexpected(HttpError{"could not create an HTTP client handle", std::nullopt});
  CURL* h = easy.get();

  platform::CurlSlist headers;
  for (const auto& [name, value] : options.headers) {
    // "Name;" is how the client sends a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl.slist_append(headers.get(), line.c_str());
    if (!grown) return std::unexpected(HttpError{curl.easy_strerror(CURLE_OUT_OF_MEMORY), std::nullopt});
    (void)headers.release();
    headers.reset(grown);
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  Sink sink;
  sink.easy = h;
  sink.options = &options;

  const TransportPolicy& tp = options.transport;
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // NOSIGNAL keeps libcurl from using signals for timeouts, which matters when it runs off the
  // main thread.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Redirects may not move from https to plain http unless insecure transport is allowed.
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, tp.insecure_transport_allowed ? "http,https" : "https");
  curl.easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (headers) curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, tp.accept_invalid_certs ? 0L : 1L);
  // A value of 2 makes libcurl check that the certificate names the host.
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, tp.accept_invalid_hostnames ? 0L : 2L);
  if (!tp.ca_bundle.empty()) curl.easy_setopt(h, CURLOPT_CAINFO, tp.ca_bundle.c_str());
  if (options.stall_timeout.count() > 0) {
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The transfer aborts if it averages under 1 byte per second for this long. LOW_SPEED_TIME is
    // read by libcurl in seconds.
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  }
  if (options.total_timeout.count() > 0) {
    curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  }
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  // Through an HTTPS proxy (https_proxy and friends, as libcurl reads them)
  // the proxy's "200 Connection established" is no answer of the server's.
  curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  const CURLcode rc = curl.easy_perform(h);
  HttpResponse response;
  // This is checked first because the abort in on_header also makes rc an error. final_status is
  // always set whenever discarded is.
  if (sink.discarded) {
    response.status = *sink.final_status;
    response.content_length = announced_length(h);
    return response;
  }
  if (!sink.failure.empty()) return std::unexpected(HttpError{sink.failure, sink.final_status});
  if (rc != CURLE_OK) {
    std::string text = curl_error(rc, error_buffer);
    long proxy_status = 0;
    // HTTP_CONNECTCODE is the proxy's reply to CONNECT. It is 0 when no tunnel was attempted.
    curl.easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    if (proxy_status == 407) {
      text += " (the proxy wants authentication: " + status_text(proxy_status) + ")";
    } else if (proxy_status != 0 && (proxy_status < 200 || proxy_status > 299)) {
      text += " (the proxy refused the tunnel: " + status_text(proxy_status) + ")";
    }
    return std::unexpected(HttpError{std::move(text), sink.final_status});
  }

  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // The announced length is read once, at the first body chunk. When no body arrived, it is read
  // now.
  response.content_length = sink.reserved ? sink.total : announced_length(h);
  response.body = std::move(sink.body);
  return response;
}

// Returns the standard phrase for the listed codes and nullopt for any other code.
std::optional<std::string_view> reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

// For example, 404 gives "404 Not Found" and 299 gives "299 <unknown status code>".
std::string status_text(long status) {
  const auto phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase ? std::string(*phrase) : std::string("<unknown status code>"));
}

}  // namespace ombrel::update
