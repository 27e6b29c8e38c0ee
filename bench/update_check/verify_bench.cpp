// Verifies one file the way the updater does: the whole file in one buffer,
// then verify_installer_signature over it. Prints the verification time and
// the peak resident set size.
//
//   bench_verify <file> <signature.minisig> <key.pub>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "update/base64.h"
#include "update/minisign.h"

namespace {

// The whole file in one buffer, filled the way the download fills it: one
// reservation, then chunks appended as they arrive.
std::string slurp(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  fstat(fd, &st);
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[16384];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) data.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: bench_verify <file> <signature.minisig> <key.pub>\n";
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const std::string bytes = slurp(argv[1]);
  const std::string sig_b64 = ombrel::update::encode_base64(slurp(argv[2]));
  const std::string key_b64 = ombrel::update::encode_base64(slurp(argv[3]));
  const auto t1 = std::chrono::steady_clock::now();
  auto verified = ombrel::update::verify_installer_signature(bytes, sig_b64, key_b64);
  const auto t2 = std::chrono::steady_clock::now();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("read_ms=%.1f verify_ms=%.1f peak_rss_kib=%ld file_kib=%zu result=%s\n", ms(t1 - t0), ms(t2 - t1),
              usage.ru_maxrss, bytes.size() / 1024, verified ? "ok" : verified.error().c_str());
  return verified ? 0 : 1;
}
