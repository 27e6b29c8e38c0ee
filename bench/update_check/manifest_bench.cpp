// Reads a release manifest with 50 platform entries, from text to the
// decision, many times; prints the time per read.
//
//   bench_manifest [iterations]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "update/release_manifest.h"

int main(int argc, char** argv) {
  // Defaults to 2000; atoi of text that is not a number gives 0 iterations.
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 2000;
  // Four top-level members; platforms starts empty and is filled below.
  nlohmann::json manifest = {{"version", "v0.3.3"},
                             {"notes", std::string(2000, 'n')},
                             {"pub_date", "2026-03-01T12:00:00.123+02:00"},
                             {"platforms", nlohmann::json::object()}};
  const char* systems[] = {"windows", "linux", "darwin", "freebsd", "android"};
  const char* arches[] = {"x86_64", "aarch64", "i686", "armv7", "riscv64"};
  const char* kinds[] = {"", "-nsis"};
  // 5 systems × 5 architectures × 2 kinds = 50 keys, such as "linux-x86_64" and
  // "linux-x86_64-nsis".
  for (const char* os : systems) {
    for (const char* arch : arches) {
      for (const char* kind : kinds) {
        const std::string key = std::string(os) + "-" + arch + kind;
        // Each entry gets a URL built from its key and a signature of 416 'A' characters.
        manifest["platforms"][key] = {{"url", "https://dl.example.com/releases/v0.3.3/Ombrel_" + key + ".bin"},
                                      {"signature", std::string(416, 'A')}};
      }
    }
  }
  // Serialised once, so every iteration parses the same text.
  const std::string text = manifest.dump();

  // Reference: the JSON parse alone, the part no manifest reader can skip.
  std::size_t members = 0;
  const auto r0 = std::chrono::steady_clock::now();
  // The member counts are summed so the parse result is used. Each parse adds 4.
  for (int i = 0; i < iterations; ++i) members += nlohmann::json::parse(text).size();
  const double parse_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count();

  std::size_t entries = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    // The timed loop parses as well, so the gap between the two totals is the reader's own cost.
    auto read = ombrel::update::read_release_manifest(nlohmann::json::parse(text));
    if (!read) {
      std::fprintf(stderr, "manifest refused: %s\n", read.error().c_str());
      return 1;
    }
    // Only the last read's count is kept; every read sees the same 50 entries.
    entries = read->platforms->size();
  }
  const double total_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("manifest_bytes=%zu platforms=%zu iterations=%d json_parse_us=%.1f parse_and_read_us=%.1f ratio=%.2f\n",
              text.size(), entries, iterations, parse_ms * 1000.0 / iterations, total_ms * 1000.0 / iterations,
              total_ms / parse_ms);
  // Exits with 1 only when no parse produced any members.
  return members > 0 ? 0 : 1;
}
