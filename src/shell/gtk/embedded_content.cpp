/*
 * Serves the application's embedded assets to WebKit under a custom URI scheme. Registration
 * stores pointers to the asset table and the policy text in a heap record that WebKit frees along
 * with the scheme. Each request maps its path to an asset, decodes the bytes, and answers with a
 * memory stream, the asset's MIME type and, when one is set, a Content-Security-Policy header.
 * Unknown paths and decoding failures finish the request as not-found errors.
 */
#include "shell/gtk/embedded_content.h"

#include <webkit2/webkit2.h>

#include "shell/content.h"
#include "shell/gtk/g_owned.h"

namespace ombrel::shell::gtk {
namespace {

struct SchemeData {
  const AssetTable* assets;
  const std::string* csp;
};

void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
  GErrorOwned error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const SchemeData*>(user_data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The bare origin, with or without a trailing slash, serves /index.html.
  if (path.empty() || path == "/") path = "/index.html";

  const Asset* found = nullptr;
  // Linear search on the whole path. With duplicate paths the last match wins, since the loop
  // never stops early.
  for (const auto& asset : data->assets->assets) {
    if (asset.path == path) found = &asset;
  }
  if (found == nullptr) return finish_not_found(request, "asset not found: " + path);
  auto bytes = asset_bytes(*found);
  if (!bytes) return finish_not_found(request, bytes.error());

  // The bytes live on the heap because the stream reads them after serve returns.
  auto* owned = new std::string(std::move(*bytes));
  auto stream = GRef<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()), nullptr));
  // The buffer lives as long as the stream that WebKit reads from.
  g_object_set_data_full(G_OBJECT(stream.get()), "content-bytes", owned,
                         [](gpointer p) { delete static_cast<std::string*>(p); });

  // The declared length is the decoded size, not the stored size.
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(owned->size())));
  webkit_uri_scheme_response_set_content_type(response.get(), found->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", found->mime_type.c_str());
  // An empty policy string sends no policy header at all.
  if (!data->csp->empty()) soup_message_headers_append(headers, "Content-Security-Policy", data->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_content_scheme(WebKitWebContext* context, const std::string& scheme, const AssetTable* assets,
                             const std::string* csp) {
  auto* data = new SchemeData{assets, csp};
  // The destroy notify frees only the record; the assets and policy it points to are not owned by
  // it.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
}

}  // namespace ombrel::shell::gtk
