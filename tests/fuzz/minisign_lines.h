#pragma once
// A minisign file's lines as the signing tools write them, and the bytes of a
// Base64 line: what the minisign fuzz targets compare an accepted input with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/base64.h"

namespace ombrel::fuzz {

inline std::vector<std::string_view> file_lines(std::string_view text) {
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

// The bytes line `index` carries, white space around it ignored.
inline std::optional<std::string> line_bytes(std::string_view text, std::size_t index) {
  const auto lines = file_lines(text);
  if (index >= lines.size()) return std::nullopt;
  std::string_view line = lines[index];
  const auto first = line.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return std::nullopt;
  line = line.substr(first, line.find_last_not_of(" \t\r\n\f\v") - first + 1);
  auto bytes = update::decode_base64(line);
  if (!bytes) return std::nullopt;
  return *bytes;
}

}  // namespace ombrel::fuzz
