// The fuzz target without the fuzzer: runs every file named on the command
// line, or found directly in a folder named there, through the target once.
// Builds without libFuzzer use it to replay the committed corpus as a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/files.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      for (const auto& entry : fs::directory_iterator(arg)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      inputs.push_back(arg);
    }
  }
  // A missing or emptied corpus would otherwise pass without testing anything.
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s <corpus folder or input file>...: no input found\n", argv[0]);
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  const auto start = std::chrono::steady_clock::now();
  for (const auto& input : inputs) {
    auto bytes = ombrel::platform::read_file(input);
    if (!bytes) {
      std::fprintf(stderr, "%s: %s\n", input.c_str(), bytes.error().c_str());
      return 2;
    }
    // Printed first, so a crash names the input that caused it.
    std::fprintf(stderr, "replaying %s\n", input.c_str());
    // A buffer of exactly the input's size, as the fuzzer passes it, so that
    // the address sanitizer sees a read one byte past the end.
    const auto copy = std::make_unique<std::uint8_t[]>(bytes->size());
    std::copy(bytes->begin(), bytes->end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes->size());
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "replayed %zu inputs in %.3f s (%.0f execs/s, reading the files included)\n", inputs.size(),
               took.count(), static_cast<double>(inputs.size()) / std::max(took.count(), 1e-9));
  return 0;
}
