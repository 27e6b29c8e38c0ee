#include "shell/gtk/embedded_content.h"

#include <brotli/decode.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace ombrel::shell::gtk {
namespace {

struct SchemeData {
  const AssetTable* assets;
  const std::string* csp;
};

struct BrotliDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const SchemeData*>(user_data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";

  const Asset* found = nullptr;
  for (const auto& asset : data->assets->assets) {
    if (asset.path == path) found = &asset;
  }
  if (found == nullptr) return finish_not_found(request, "asset not found: " + path);
  auto bytes = asset_bytes(*found);
  if (!bytes) return finish_not_found(request, bytes.error());

  auto* owned = new std::string(std::move(*bytes));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()), nullptr);
  // The buffer lives as long as the stream that WebKit reads from.
  g_object_set_data_full(G_OBJECT(stream), "ombrel-bytes", owned,
                         [](gpointer p) { delete static_cast<std::string*>(p); });

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  webkit_uri_scheme_response_set_content_type(response, found->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", found->mime_type.c_str());
  if (!data->csp->empty()) soup_message_headers_append(headers, "Content-Security-Policy", data->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

std::string resolve_content_url(const std::string& url) {
  if (url.find(':') != std::string::npos) return url;
  std::string path = url;
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return std::string(kContentOrigin) + path;
}

std::expected<std::string, std::string> asset_bytes(const Asset& asset) {
  if (!asset.brotli) return std::string(reinterpret_cast<const char*>(asset.stored.data()), asset.stored.size());
  std::unique_ptr<BrotliDecoderState, BrotliDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::unexpected(std::string("brotli: out of memory"));
  std::string out;
  std::size_t available_in = asset.stored.size();
  const std::uint8_t* next_in = asset.stored.data();
  for (;;) {
    std::uint8_t chunk[16384];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected(std::string("brotli: truncated stream"));
    return std::unexpected(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

void register_content_scheme(WebKitWebContext* context, const AssetTable* assets, const std::string* csp) {
  auto* data = new SchemeData{assets, csp};
  webkit_web_context_register_uri_scheme(context, std::string(kContentScheme).c_str(), serve, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
}

}  // namespace ombrel::shell::gtk
