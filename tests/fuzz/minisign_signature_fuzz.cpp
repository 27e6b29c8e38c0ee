// Signature files against the committed test key and installer. The input is
// the signature file itself (given Base64-wrapped, as a manifest carries it)
// and, a second time, the outer Base64 text. Ed25519 signatures cannot be
// forged or altered, so an accepted file must carry the bytes of one of the
// two genuine signatures (prehashed or legacy) and its trusted comment; any
// other acceptance is a hole in the checks.
#include <string>

#include "fixtures.h"
#include "fuzz_check.h"
#include "minisign_lines.h"
#include "update/base64.h"
#include "update/minisign.h"

using namespace ombrel;

namespace {

struct Genuine {
  std::string installer = fuzz::fixture("minisign/installer.bin");
  std::string pubkey_b64 = fuzz::fixture("minisign/test.pub.b64");
  std::string prehashed = fuzz::fixture("minisign/installer.bin.minisig");
  std::string legacy = fuzz::fixture("minisign/installer.bin.legacy.minisig");

  Genuine() {
    while (!pubkey_b64.empty() && (pubkey_b64.back() == '\n' || pubkey_b64.back() == '\r')) pubkey_b64.pop_back();
  }
};

const Genuine& genuine() {
  static const Genuine g;
  return g;
}

// The signature line's bytes and the trusted comment of an accepted file
// equal those of a genuine one.
bool carries_genuine_signature(std::string_view file) {
  const auto lines = fuzz::file_lines(file);
  if (lines.size() != 4) return false;
  const auto signature = fuzz::line_bytes(file, 1);
  const auto global = fuzz::line_bytes(file, 3);
  for (const std::string* g : {&genuine().prehashed, &genuine().legacy}) {
    const auto g_lines = fuzz::file_lines(*g);
    if (signature == fuzz::line_bytes(*g, 1) && global == fuzz::line_bytes(*g, 3) && lines[2] == g_lines[2]) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::as_text(data, size);
  const auto& g = genuine();

  const auto wrapped = update::verify_installer_signature(g.installer, update::encode_base64(input), g.pubkey_b64);
  if (wrapped) {
    FUZZ_CHECK(carries_genuine_signature(input), std::string(input));
  } else {
    FUZZ_CHECK(!wrapped.error().empty(), std::string(input));
  }

  const auto outer = update::verify_installer_signature(g.installer, input, g.pubkey_b64);
  if (outer) {
    const auto file = update::decode_base64(input);
    FUZZ_CHECK(file && carries_genuine_signature(*file), std::string(input));
  }
  return 0;
}
