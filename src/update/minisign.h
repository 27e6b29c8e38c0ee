#pragma once
// Verification of an update installer against the update-signing public key,
// both in the minisign formats.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::update {

// `signature_b64`: Base64 of a whole minisign signature file (four lines).
// `pubkey_b64`: Base64 of a minisign public-key file (comment line, key line).
// Accepts the signature over the bytes ("Ed") and over their BLAKE2b-512
// digest ("ED"). The error is the exact text reported to the user.
std::expected<void, std::string> verify_installer_signature(std::span<const unsigned char> bytes,
                                                            std::string_view signature_b64,
                                                            std::string_view pubkey_b64);
std::expected<void, std::string> verify_installer_signature(std::string_view bytes, std::string_view signature_b64,
                                                            std::string_view pubkey_b64);

using Blake2b512 = std::array<unsigned char, 64>;

// The BLAKE2b-512 digest of bytes as they arrive, so that verifying the
// prehashed form overlaps the download instead of following it.
class StreamingDigest {
 public:
  StreamingDigest();
  void update(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  Blake2b512 finish();

 private:
  crypto_generichash_state state_;
  std::uint64_t size_ = 0;
};

// Whether the signature file is in the prehashed form ("ED"); false for the
// legacy form and for anything that does not read (its verification says why).
bool signature_is_prehashed(std::string_view signature_b64);

// The same verification, given the digest of `bytes` already computed while
// they arrived (prehashed form only; the legacy form ignores it).
std::expected<void, std::string> verify_installer_signature(std::string_view bytes, std::string_view signature_b64,
                                                            std::string_view pubkey_b64, const Blake2b512& digest);

}  // namespace ombrel::update
