/*
 * Checks a downloaded installer against a minisign signature using libsodium's Ed25519 signatures
 * and BLAKE2b hashing. The public key and the signature each arrive as Base64 of a whole minisign
 * file. decode_outer strips that layer, and read_public_key and read_signature_file split the
 * lines and cut the fixed-size binary lines into algorithm tag, key id and payload. verify then
 * compares key ids, checks the signature over the bytes or over their digest, and finally the
 * global signature. StreamingDigest lets a caller hash the bytes during the download and pass the
 * digest to the overload that takes one, and signature_is_prehashed tells whether that digest will
 * be used.
 */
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

// These texts are returned unchanged as the user-facing errors.
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kFailed = "The signature verification failed";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The binary layout of the two files' Base64 lines: a two-byte algorithm tag,
// the key id, then the key (public-key file) or the signature (signature
// file). The global signature line is a bare signature.
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kKeySize = crypto_sign_PUBLICKEYBYTES;  // 32
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;     // 64
constexpr std::size_t kAlgorithmOffset = 0;
constexpr std::size_t kKeyIdOffset = kAlgorithmOffset + kAlgorithmSize;
constexpr std::size_t kPayloadOffset = kKeyIdOffset + kKeyIdSize;            // the key or the signature
constexpr std::size_t kPublicKeyLineSize = kPayloadOffset + kKeySize;        // 42
constexpr std::size_t kSignatureLineSize = kPayloadOffset + kSignatureSize;  // 74
constexpr std::size_t kGlobalSignatureLineSize = kSignatureSize;             // 64
static_assert(kPublicKeyLineSize == 42 && kSignatureLineSize == 74);

// Algorithm tags: "Ed" signs the file itself, "ED" its BLAKE2b-512 digest.
constexpr unsigned char kAlgorithmFamily = 'E';
constexpr unsigned char kAlgorithmLegacy = 'd';
constexpr unsigned char kAlgorithmPrehashed = 'D';

using Algorithm = std::array<unsigned char, kAlgorithmSize>;
using KeyId = std::array<unsigned char, kKeyIdSize>;

struct PublicKey {
  Algorithm algorithm;
  KeyId key_id;
  std::array<unsigned char, kKeySize> key;
};

struct SignatureFile {
  Algorithm algorithm;
  KeyId key_id;
  std::array<unsigned char, kSignatureSize> signature;
  std::string trusted_comment;
  std::array<unsigned char, kSignatureSize> global_signature;
};

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Both bytes must match: 'E' then 'd' or 'D'; any other tag is refused after the line has parsed.
bool supported(const Algorithm& tag) {
  return tag[0] == kAlgorithmFamily && (tag[1] == kAlgorithmLegacy || tag[1] == kAlgorithmPrehashed);
}

// Lines as the signing tools write them: LF or CR LF endings, no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // The loop stops as soon as the text is empty, so "a\r\nb\n" gives {"a", "b"} with no empty last
  // line; a blank line in the middle stays as an empty entry.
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

// All-whitespace input gives an empty view.
std::string_view trim_ascii(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// A Base64 line of exactly `size` bytes.
template <std::size_t size>
std::optional<std::array<unsigned char, size>> fixed_bytes(std::string_view line) {
  // Bad Base64 and a decoded length other than `size` both give nullopt, so the copy below never
  // reads past the decoded bytes.
  auto decoded = decode_base64(trim_ascii(line));
  if (!decoded || decoded->size() != size) return std::nullopt;
  std::array<unsigned char, size> out;
  std::memcpy(out.data(), decoded->data(), size);
  return out;
}

// The outer Base64 layer: the configured key and the manifest's signature
// text both carry a whole minisign file as Base64.
std::expected<std::string, std::string> decode_outer(std::string_view b64) {
  // A Base64 error is passed through unchanged; the UTF-8 error quotes the whole input.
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
  // Only the second line is read: the first is a comment, and any later lines are ignored.
  if (lines.size() < 2) return fail(kInvalidEncoding);
  auto raw = fixed_bytes<kPublicKeyLineSize>(lines[1]);
  if (!raw) return fail(kInvalidEncoding);
  PublicKey key;
  std::memcpy(key.algorithm.data(), raw->data() + kAlgorithmOffset, kAlgorithmSize);
  std::memcpy(key.key_id.data(), raw->data() + kKeyIdOffset, kKeyIdSize);
  std::memcpy(key.key.data(), raw->data() + kPayloadOffset, kKeySize);
  // The tag is checked only after the length, so a short key line reports bad encoding, not an
  // unsupported algorithm.
  if (!supported(key.algorithm)) return fail(kUnsupported);
  return key;
}

std::expected<SignatureFile, std::string> read_signature_file(std::string_view text) {
  const auto lines = split_lines(text);
  // Exactly four lines: a comment, the signature line, the prefixed comment line and the global
  // signature. A trailing newline adds no line, but an extra blank line at the end makes five and
  // is refused.
  if (lines.size() != 4) return fail(kInvalidEncoding);
  auto line2 = fixed_bytes<kSignatureLineSize>(lines[1]);
  if (!line2) return fail(kInvalidEncoding);
  // The prefix must match exactly, including case and the space after the colon.
  if (!lines[2].starts_with(kTrustedPrefix)) return fail(kInvalidEncoding);
  auto global = fixed_bytes<kGlobalSignatureLineSize>(lines[3]);
  if (!global) return fail(kInvalidEncoding);
  SignatureFile sig;
  std::memcpy(sig.algorithm.data(), line2->data() + kAlgorithmOffset, kAlgorithmSize);
  std::memcpy(sig.key_id.data(), line2->data() + kKeyIdOffset, kKeyIdSize);
  std::memcpy(sig.signature.data(), line2->data() + kPayloadOffset, kSignatureSize);
  // The comment is kept untrimmed because the global signature covers these exact bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  sig.global_signature = *global;
  if (!supported(sig.algorithm)) return fail(kUnsupported);
  return sig;
}

}  // namespace

namespace {

// known_digest is consulted only for the prehashed form; the legacy form always signs `bytes`
// directly.
std::expected<void, std::string> verify(std::span<const unsigned char> bytes, std::string_view signature_b64,
                                        std::string_view pubkey_b64, const Blake2b512* known_digest) {
  // ---- Security-critical: decides whether a downloaded installer may run. ----
  // Nothing from the signature is trusted before it is checked: formats and
  // lengths first, then the key id, then the signature over the installer,
  // then the global signature that binds the trusted comment.
  if (sodium_init() < 0) return fail(kFailed);

  // The key is read before the signature, so a bad key is reported even when the signature is also
  // bad.
  auto key_text = decode_outer(pubkey_b64);
  if (!key_text) return std::unexpected(key_text.error());
  auto key = read_public_key(*key_text);
  if (!key) return std::unexpected(key.error());

  auto sig_text = decode_outer(signature_b64);
  if (!sig_text) return std::unexpected(sig_text.error());
  auto sig = read_signature_file(*sig_text);
  if (!sig) return std::unexpected(sig.error());

  // The 8-byte key ids are compared in constant time, and a mismatch is reported before any
  // signature check runs.
  if (sodium_memcmp(sig->key_id.data(), key->key_id.data(), key->key_id.size()) != 0) return fail(kOtherKey);

  // supported() already limited the second tag byte to 'd' or 'D', so anything not prehashed is
  // the legacy form.
  const bool prehashed = sig->algorithm[1] == kAlgorithmPrehashed;
  int verified = -1;
  if (prehashed) {
    // The digest is computed over the caller's buffer in place (no copy),
    // unless it was computed while the bytes arrived.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    if (known_digest != nullptr) {
      digest = *known_digest;
    } else {
      // An unkeyed 64-byte BLAKE2b, the same setup as StreamingDigest, so both paths yield the
      // same digest for the same bytes.
      crypto_generichash_state state;
      crypto_generichash_init(&state, nullptr, 0, digest.size());
      crypto_generichash_update(&state, bytes.data(), bytes.size());
      crypto_generichash_final(&state, digest.data(), digest.size());
    }
    // In this form the signed message is the 64-byte digest, not the file.
    verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(sig->signature.data(), bytes.data(), bytes.size(), key->key.data());
  }
  if (verified != 0) return fail(kFailed);

  // The global message is the 64 signature bytes followed by the comment bytes with no separator;
  // a comment of "timestamp:1" makes 75 bytes.
  std::vector<unsigned char> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                  key->key.data()) != 0) {
    return fail(kFailed);
  }
  return {};
  // ---- End of the security-critical block. ----
}

// Reinterprets the characters as unsigned bytes without copying.
std::span<const unsigned char> as_bytes(std::string_view bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<void, std::string> verify_installer_signature(std::span<const unsigned char> bytes,
                                                            std::string_view signature_b64,
                                                            std::string_view pubkey_b64) {
  // No digest is given, so verify hashes the bytes itself when the signature is prehashed.
  return verify(bytes, signature_b64, pubkey_b64, nullptr);
}

std::expected<void, std::string> verify_installer_signature(std::string_view bytes, std::string_view signature_b64,
                                                            std::string_view pubkey_b64, const Blake2b512& digest) {
  // The digest is used as given and not recomputed, so it must come from exactly these bytes.
  return verify(as_bytes(bytes), signature_b64, pubkey_b64, &digest);
}

StreamingDigest::StreamingDigest() {
  // Picks the fastest implementation once; the hash is correct either way.
  static const bool initialised = sodium_init() >= 0;
  (void)initialised;
  // Unkeyed, with 64-byte output; every update call goes into this one state until finish.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void StreamingDigest::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The count is kept apart from the hash so that size() can be read before finish.
  size_ += bytes.size();
}

// Produces the digest of every byte passed to update since construction; it is meant to be called
// after the last update.
Blake2b512 StreamingDigest::finish() {
  Blake2b512 digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

// The whole signature file is parsed, so any decoding or layout failure gives false.
bool signature_is_prehashed(std::string_view signature_b64) {
  auto text = decode_outer(signature_b64);
  if (!text) return false;
  auto sig = read_signature_file(*text);
  return sig && sig->algorithm[1] == kAlgorithmPrehashed;
}

// Views the characters as unsigned bytes and forwards them without a digest.
std::expected<void, std::string> verify_installer_signature(std::string_view bytes, std::string_view signature_b64,
                                                            std::string_view pubkey_b64) {
  return verify_installer_signature(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), signature_b64,
      pubkey_b64);
}

}  // namespace ombrel::update
