#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/path_text.h"
#include "update/base64.h"

namespace ombrel::update {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kFailed = "The signature verification failed";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  std::array<unsigned char, 2> algorithm;
  KeyId key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct SignatureFile {
  std::array<unsigned char, 2> algorithm;
  KeyId key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool supported(const std::array<unsigned char, 2>& tag) { return tag[0] == 'E' && (tag[1] == 'd' || tag[1] == 'D'); }

// Lines as the signing tools write them: LF or CR LF endings, no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim_ascii(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// A Base64 line of exactly `size` bytes.
template <std::size_t size>
std::optional<std::array<unsigned char, size>> fixed_bytes(std::string_view line) {
  auto decoded = decode_base64(trim_ascii(line));
  if (!decoded || decoded->size() != size) return std::nullopt;
  std::array<unsigned char, size> out;
  std::memcpy(out.data(), decoded->data(), size);
  return out;
}

// The outer Base64 layer: the configured key and the manifest's signature
// text both carry a whole minisign file as Base64.
std::expected<std::string, std::string> decode_outer(std::string_view b64) {
  auto text = decode_base64(b64);
  if (!text) return std::unexpected(text.error());
  if (!platform::is_utf8(*text)) {
    return std::unexpected("The Base64 text `" + std::string(b64) +
                           "` could not be decoded as UTF-8 text; it must be the contents of the signature file "
                           "produced by the packaging tools");
  }
  return text;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 2) return fail(kInvalidEncoding);
  auto raw = fixed_bytes<42>(lines[1]);
  if (!raw) return fail(kInvalidEncoding);
  PublicKey key;
  std::memcpy(key.algorithm.data(), raw->data(), 2);
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  if (!supported(key.algorithm)) return fail(kUnsupported);
  return key;
}

std::expected<SignatureFile, std::string> read_signature_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4) return fail(kInvalidEncoding);
  auto line2 = fixed_bytes<74>(lines[1]);
  if (!line2) return fail(kInvalidEncoding);
  if (!lines[2].starts_with(kTrustedPrefix)) return fail(kInvalidEncoding);
  auto global = fixed_bytes<64>(lines[3]);
  if (!global) return fail(kInvalidEncoding);
  SignatureFile sig;
  std::memcpy(sig.algorithm.data(), line2->data(), 2);
  std::memcpy(sig.key_id.data(), line2->data() + 2, 8);
  std::memcpy(sig.signature.data(), line2->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  sig.global_signature = *global;
  if (!supported(sig.algorithm)) return fail(kUnsupported);
  return sig;
}

}  // namespace

std::expected<void, std::string> verify_installer_signature(std::span<const unsigned char> bytes,
                                                            std::string_view signature_b64,
                                                            std::string_view pubkey_b64) {
  // ---- Security-critical: decides whether a downloaded installer may run. ----
  // Nothing from the signature is trusted before it is checked: formats and
  // lengths first, then the key id, then the signature over the installer,
  // then the global signature that binds the trusted comment.
  if (sodium_init() < 0) return fail(kFailed);

  auto key_text = decode_outer(pubkey_b64);
  if (!key_text) return std::unexpected(key_text.error());
  auto key = read_public_key(*key_text);
  if (!key) return std::unexpected(key.error());

  auto sig_text = decode_outer(signature_b64);
  if (!sig_text) return std::unexpected(sig_text.error());
  auto sig = read_signature_file(*sig_text);
  if (!sig) return std::unexpected(sig.error());

  if (sodium_memcmp(sig->key_id.data(), key->key_id.data(), key->key_id.size()) != 0) return fail(kOtherKey);

  const bool prehashed = sig->algorithm[1] == 'D';
  int verified = -1;
  if (prehashed) {
    // The digest is computed over the caller's buffer in place: no copy.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    crypto_generichash_update(&state, bytes.data(), bytes.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(sig->signature.data(), bytes.data(), bytes.size(), key->key.data());
  }
  if (verified != 0) return fail(kFailed);

  std::vector<unsigned char> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                  key->key.data()) != 0) {
    return fail(kFailed);
  }
  return {};
  // ---- End of the security-critical block. ----
}

std::expected<void, std::string> verify_installer_signature(std::string_view bytes, std::string_view signature_b64,
                                                            std::string_view pubkey_b64) {
  return verify_installer_signature(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), signature_b64,
      pubkey_b64);
}

}  // namespace ombrel::update
