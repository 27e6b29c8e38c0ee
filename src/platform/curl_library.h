#pragma once
// libcurl, loaded when first needed rather than when the program starts.
//
// libcurl brings a long chain of libraries (two TLS stacks, Kerberos, LDAP,
// SSH) whose loading and relocation cost the window process several MiB at
// start-up; only the updater needs them, and only when an update is asked for.

#include <expected>
#include <memory>
#include <string>

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

namespace ombrel::platform {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// The loaded and globally initialised library, or why it cannot be loaded.
// Safe to call from any thread; the answer never changes.
std::expected<const CurlLibrary*, std::string> curl_library();

// The library once curl_library() has returned it: for the code that runs
// after that check (callbacks, deleters of curl handles).
inline const CurlLibrary& loaded_curl_library() { return **curl_library(); }

// Owners of libcurl's handles and strings, released through the loaded library.
struct CurlEasyCleanup {
  void operator()(CURL* h) const { loaded_curl_library().easy_cleanup(h); }
};
struct CurlSlistFree {
  void operator()(curl_slist* l) const { loaded_curl_library().slist_free_all(l); }
};
struct CurlUrlCleanup {
  void operator()(CURLU* u) const { loaded_curl_library().url_cleanup(u); }
};
struct CurlStringFree {
  void operator()(char* p) const { loaded_curl_library().free(p); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;
using CurlString = std::unique_ptr<char, CurlStringFree>;

}  // namespace ombrel::platform
