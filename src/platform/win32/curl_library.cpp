// Windows: libcurl (with Schannel) is linked statically, so "loading" it is
// filling the table from the linked functions and initialising it once.
#include "platform/curl_library.h"

namespace ombrel::platform {
namespace {

struct Loaded {
  CurlLibrary library{};
  std::string error;  // empty once initialised
};

Loaded load() {
  Loaded loaded;
  loaded.library = CurlLibrary{
      &::curl_global_init,  &::curl_easy_init,     &::curl_easy_cleanup, &::curl_easy_setopt,    &::curl_easy_perform,
      &::curl_easy_getinfo, &::curl_easy_strerror, &::curl_slist_append, &::curl_slist_free_all, &::curl_url,
      &::curl_url_set,      &::curl_url_get,       &::curl_url_cleanup,  &::curl_url_strerror,   &::curl_free,
  };
  if (CURLcode rc = loaded.library.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    loaded.error = std::string("cannot initialise libcurl: ") + loaded.library.easy_strerror(rc);
    return loaded;
  }
  return loaded;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
  static const Loaded loaded = load();  // initialised once, thread-safe
  if (!loaded.error.empty()) return std::unexpected(loaded.error);
  return &loaded.library;
}

}  // namespace ombrel::platform
