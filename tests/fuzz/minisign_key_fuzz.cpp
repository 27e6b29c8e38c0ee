// Public-key files against the committed genuine signature of the test
// installer. The input is the key file (given Base64-wrapped, as the build
// setting carries it) and, a second time, the outer Base64 text. Only the
// genuine key's id and bytes can make the signature verify; a key file that
// is accepted with anything else is a hole in the checks.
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
  std::string pubkey = fuzz::fixture("minisign/test.pub");
  std::string prehashed_b64 = update::encode_base64(fuzz::fixture("minisign/installer.bin.minisig"));
  std::string legacy_b64 = update::encode_base64(fuzz::fixture("minisign/installer.bin.legacy.minisig"));
};

const Genuine& genuine() {
  static const Genuine g;
  return g;
}

// The key line of an accepted file carries the genuine key id and key (the
// algorithm tag may differ: either supported tag names the same key).
bool carries_genuine_key(std::string_view file) {
  const auto key = fuzz::line_bytes(file, 1);
  const auto real = fuzz::line_bytes(genuine().pubkey, 1);
  return key && real && key->size() == 42 && key->substr(2) == real->substr(2);
}

void check(std::string_view key_file, std::string_view key_b64) {
  const auto& g = genuine();
  for (const std::string* signature : {&g.prehashed_b64, &g.legacy_b64}) {
    const auto verified = update::verify_installer_signature(g.installer, *signature, key_b64);
    if (verified) {
      FUZZ_CHECK(carries_genuine_key(key_file), std::string(key_file));
    } else {
      FUZZ_CHECK(!verified.error().empty(), std::string(key_file));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::as_text(data, size);
  check(input, update::encode_base64(input));
  if (const auto file = update::decode_base64(input)) check(*file, input);
  return 0;
}
