/*
 * Builds the content origin from a scheme, places relative addresses below it, and yields an
 * asset's bytes. Plain assets are copied out as stored. Brotli-stored assets go through the
 * streaming decoder in fixed-size chunks until the stream ends or fails.
 */
#include "shell/content.h"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace ombrel::shell {
namespace {

struct BrotliDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::string content_origin(std::string_view scheme) {
  std::string origin(scheme);
  origin += "://";
  origin += kContentHost;
  return origin;
}

std::string resolve_content_url(std::string_view scheme, const std::string& url) {
  if (url.find(':') != std::string::npos) return url;
  std::string path = url;
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return content_origin(scheme) + path;
}

std::expected<std::string, std::string> asset_bytes(const Asset& asset) {
  if (!asset.brotli) return std::string(reinterpret_cast<const char*>(asset.stored.data()), asset.stored.size());
  // The unique_ptr destroys the decoder state on every return path.
  std::unique_ptr<BrotliDecoderState, BrotliDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::unexpected(std::string("brotli: out of memory"));
  std::string out;
  std::size_t available_in = asset.stored.size();
  const std::uint8_t* next_in = asset.stored.data();
  // Each round decodes into a 16 KiB stack chunk and appends what it produced, the chunk size
  // minus the space left. NEEDS_MORE_OUTPUT starts another round.
  for (;;) {
    std::uint8_t chunk[16384];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input is supplied at once, so a request for more input means the stored stream ended
    // early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected(std::string("brotli: truncated stream"));
    return std::unexpected(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

}  // namespace ombrel::shell
