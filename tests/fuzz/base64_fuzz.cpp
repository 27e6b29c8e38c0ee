// Base64: every byte string survives encode then decode, and a text that
// decodes is the one canonical encoding of its bytes (one text, one meaning).
#include <string>

#include "fuzz_check.h"
#include "update/base64.h"

using namespace ombrel::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = ombrel::fuzz::as_text(data, size);

  const std::string encoded = encode_base64(input);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4, encoded);
  auto round = decode_base64(encoded);
  FUZZ_CHECK(round.has_value(), encoded + ": " + round.error());
  FUZZ_CHECK(*round == input, encoded);

  auto decoded = decode_base64(input);
  if (decoded) {
    FUZZ_CHECK(encode_base64(*decoded) == input, std::string(input));
  } else {
    const std::string& e = decoded.error();
    FUZZ_CHECK(e == "Invalid input length." || e == "Invalid padding." || e.starts_with("Invalid symbol "), e);
  }
  return 0;
}
