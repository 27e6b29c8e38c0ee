#pragma once
// The committed fixtures some fuzz targets hold their fuzzed half against.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"

namespace ombrel::fuzz {

// The bytes of tests/fixtures/<name>; a missing fixture ends the run at once.
inline std::string fixture(const char* name) {
  const auto path = std::string(OMBREL_SOURCE_DIR) + "/tests/fixtures/" + name;
  auto bytes = platform::read_file(path);
  if (!bytes) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), bytes.error().c_str());
    std::exit(2);
  }
  return *bytes;
}

}  // namespace ombrel::fuzz
