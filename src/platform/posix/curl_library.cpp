// Only generic POSIX code (dlopen).
#include "platform/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace ombrel::platform {
namespace {

// Outcome of the one load attempt, kept for the life of the process. The function pointers are
// usable only when error is empty.
struct Loaded {
  CurlLibrary library{};
  std::string error;  // empty once loaded and initialised
};

// Looks up `name` and stores it under the function-pointer type of `slot`. A missing symbol
// records its name in `error` and returns false.
template <class F>
bool bind(void* handle, const char* name, F& slot, std::string& error) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    error = std::string("libcurl lacks ") + name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

Loaded load() {
  Loaded loaded;
  // The library stays loaded for the life of the process.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    loaded.error = std::string("cannot load libcurl: ") + (why != nullptr ? why : "unknown error");
    return loaded;
  }
  CurlLibrary& l = loaded.library;
  std::string& e = loaded.error;
  // The && chain stops at the first missing symbol, and that symbol's name is left in the error.
  const bool all =
      bind(handle, "curl_global_init", l.global_init, e) && bind(handle, "curl_easy_init", l.easy_init, e) &&
      bind(handle, "curl_easy_cleanup", l.easy_cleanup, e) && bind(handle, "curl_easy_setopt", l.easy_setopt, e) &&
      bind(handle, "curl_easy_perform", l.easy_perform, e) && bind(handle, "curl_easy_getinfo", l.easy_getinfo, e) &&
      bind(handle, "curl_easy_strerror", l.easy_strerror, e) && bind(handle, "curl_slist_append", l.slist_append, e) &&
      bind(handle, "curl_slist_free_all", l.slist_free_all, e) && bind(handle, "curl_url", l.url, e) &&
      bind(handle, "curl_url_set", l.url_set, e) && bind(handle, "curl_url_get", l.url_get, e) &&
      bind(handle, "curl_url_cleanup", l.url_cleanup, e) && bind(handle, "curl_url_strerror", l.url_strerror, e) &&
      bind(handle, "curl_free", l.free, e);
  if (!all) return loaded;
  // Global initialisation runs once, inside the single load, before any easy or URL handle can
  // exist.
  if (CURLcode rc = l.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    loaded.error = std::string("cannot initialise libcurl: ") + l.easy_strerror(rc);
    return loaded;
  }
  return loaded;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
  // A failed load is kept as well: every later call returns the same error without loading again.
  static const Loaded loaded = load();  // initialised once, thread-safe
  if (!loaded.error.empty()) return std::unexpected(loaded.error);
  return &loaded.library;
}

}  // namespace ombrel::platform
