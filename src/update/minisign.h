#pragma once
// Verification of an update installer against the update-signing public key,
// both in the minisign formats.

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

}  // namespace ombrel::update
