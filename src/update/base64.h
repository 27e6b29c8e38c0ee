#pragma once
// Strict Base64 (standard alphabet, padding required) with messages that say
// what is wrong and where.

#include <expected>
#include <string>
#include <string_view>

namespace ombrel::update {

// Errors: "Invalid symbol 35, offset 4." (the byte value and its offset),
// "Invalid input length.", "Invalid padding.".
std::expected<std::string, std::string> decode_base64(std::string_view text);

std::string encode_base64(std::string_view bytes);

}  // namespace ombrel::update
