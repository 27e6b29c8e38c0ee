// bench_download [size in MiB, default 256] [rounds, default 3]
//
// Host: the download into memory and the signature check, through the same
// calls download_and_install makes; and the whole download_and_install of an
// NSIS-kind installer (also the fresh folder and the write), the start
// replaced by a no-op.
// Peers: `curl -o` of the same address, then `minisign -V` of the file.
// Prints the medians, the ratio of the host's download+verify to the peers,
// and the host's peak memory during the whole job above its memory before the
// job (peak resident set, reset before each round).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "update/download_and_install.h"
#include "update/http_client.h"
#include "update/minisign.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Built from OMBREL_SOURCE_DIR, which the build defines. It holds the scripts this benchmark runs:
// the one that makes the keys and certificates, the one that signs the installer, and the release
// server.
const fs::path kFixtures = fs::path(OMBREL_SOURCE_DIR) / "tests" / "fixtures" / "update";

// Single-quotes a path for the shell, so a path with spaces stays one argument.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs cmd through the shell via popen and returns everything it wrote to standard output. The
// whole benchmark exits with status 1 if the command cannot start or ends with a non-zero status,
// so callers never check for failure.
std::string run(const std::string& cmd) {
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) {
    std::cerr << "cannot run: " << cmd << '\n';
    std::exit(1);
  }
  std::string out;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) {
    std::cerr << "failed: " << cmd << '\n';
    std::exit(1);
  }
  return out;
}

// Returns the number after the line that starts with field in /proc/self/status (in kB). std::stol
// skips the blanks after the colon. Returns -1 when no line matches.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Writing "5" to clear_refs resets the process's VmHWM to its current resident size, so each
// round's peak reflects only that round.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Takes the upper middle element for an even count, so {1, 2, 3, 4} gives 3. The vector must not
// be empty, so rounds must be at least 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  // The size in bytes: 256 MiB gives 268,435,456.
  const std::size_t size = mib << 20;

  char tmpl[] = "/tmp/bench-download-XXXXXX";
  // mkdtemp replaces the XXXXXX in tmpl itself, so tmpl then holds the new folder's path.
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path work = tmpl;
  const fs::path pki = work / "pki";
  const fs::path tmp = work / "tmp";
  fs::create_directories(tmp);
  run(q(kFixtures / "make-test-pki.sh") + " " + q(pki));

  // The installer: "MZ" and random bytes, written in pieces.
  const fs::path installer = work / "installer.exe";
  {
    std::ofstream out(installer, std::ios::binary);
    // A fixed seed, so every run writes the same bytes.
    std::mt19937_64 rng(42);
    // 131,072 64-bit words, one MiB per write. The loop writes whole MiBs, so the file is exactly
    // size bytes.
    std::vector<std::uint64_t> chunk((1 << 20) / 8);
    for (std::size_t done = 0; done < size; done += 1 << 20) {
      for (auto& w : chunk) w = rng();
      // Only the first chunk gets "MZ" over its first two bytes; all the rest stay random.
      if (done == 0) std::memcpy(chunk.data(), "MZ", 2);
      out.write(reinterpret_cast<const char*>(chunk.data()), 1 << 20);
    }
  }
  // The script's standard output becomes offer.signature. The peers' minisign step reads
  // installer.exe.minisig beside the file.
  const std::string signature = run(q(kFixtures / "sign-installer.sh") + " " + q(pki) + " " + q(installer));

  std::ofstream(work / "routes.json") << R"({"/installer.exe":{"file":")" + installer.string() + R"("}})";
  const fs::path port_file = work / "port";
  // The trailing & puts the server in the background. echo $! prints its pid, which run returns
  // with a trailing newline. The server's standard output goes to the port file.
  const std::string server_cmd = "node " + q(kFixtures / "release_server.js") + " " + q(work / "routes.json") + " " +
                                 q(work / "requests.log") + " " + q(pki / "cert.pem") + " " + q(pki / "key.pem") +
                                 " > " + q(port_file) + " & echo $!";
  const std::string server_pid = run(server_cmd);
  std::string listening;
  // Polls every 20 ms, up to 200 times (about 4 s), until the port file holds a complete first
  // line.
  for (int i = 0; i < 200 && listening.find('\n') == std::string::npos; ++i) {
    ::usleep(20000);
    std::ifstream in(port_file);
    std::getline(in, listening, '\0');
  }
  // The port is the text from the eleventh character up to the first newline of the port file.
  const std::string url = "https://127.0.0.1:" + listening.substr(10, listening.find('\n') - 10) + "/installer.exe";

  ::setenv("TMPDIR", tmp.c_str(), 1);
  ombrel::update::UpdateOffer offer;
  offer.version = "0.3.3";
  offer.download_url = url;
  offer.signature = signature;
  offer.settings.product_name = "Ombrel";
  // The public key is the file's text exactly as cat prints it.
  offer.settings.pubkey = run("cat " + q(pki / "update.pub.b64"));
  offer.settings.transport.ca_bundle = (pki / "ca.pem").string();

  std::vector<double> ours, peers, fetch_only, verify_only;
  long peak_above = 0;
  // Each round times three things in order: the host's whole job, then curl plus minisign, then
  // the host's download and verify timed separately.
  for (int r = 0; r < rounds; ++r) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    auto t0 = Clock::now();
    const auto installed = ombrel::update::download_and_install(
        offer, [](const auto&, const auto&) -> std::expected<void, std::string> { return {}; });
    auto t1 = Clock::now();
    if (!installed) {
      std::cerr << "host failed: " << installed.error() << '\n';
      return 1;
    }
    // The largest growth over all rounds, in KiB: the peak since reset_peak minus the resident
    // size just before the job.
    peak_above = std::max(peak_above, status_kib("VmHWM:") - before);
    ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    fs::remove_all(tmp);
    fs::create_directories(tmp);

    const fs::path fetched = work / "fetched.exe";
    t0 = Clock::now();
    // -f makes curl exit non-zero on an HTTP error, so run stops the benchmark instead of
    // verifying an error page.
    run("curl -s -f --cacert " + q(pki / "ca.pem") + " -o " + q(fetched) + " " + url);
    run("minisign -V -q -p " + q(pki / "update.pub") + " -m " + q(fetched) + " -x " +
        q(installer.string() + ".minisig"));
    t1 = Clock::now();
    peers.push_back(std::chrono::duration<double>(t1 - t0).count());
    fs::remove(fetched);

    ombrel::update::HttpGetOptions options;
    options.headers = {{"Accept", "application/octet-stream"}};
    options.transport = offer.settings.transport;
    options.max_body = ombrel::update::kMaxInstallerSize;
    options.discard_non_success_body = true;
    // As download_and_install does: the prehashed form is hashed as the bytes arrive.
    std::optional<ombrel::update::StreamingDigest> digest;
    // Only a prehashed signature gets a streaming digest, fed in on_chunk while the body arrives.
    // Otherwise the verifier hashes the whole body after the download.
    if (ombrel::update::signature_is_prehashed(offer.signature)) {
      digest.emplace();
      options.on_chunk = [&digest](std::string_view chunk) { digest->update(chunk); };
    }
    t0 = Clock::now();
    auto body = ombrel::update::http_get(url, options);
    t1 = Clock::now();
    // With a digest, the timed verify holds only finish() and the signature check. The hashing
    // itself was already counted in the download time.
    auto verified =
        digest ? ombrel::update::verify_installer_signature(body->body, offer.signature, offer.settings.pubkey,
                                                            digest->finish())
               : ombrel::update::verify_installer_signature(body->body, offer.signature, offer.settings.pubkey);
    auto t2 = Clock::now();
    if (!verified) return 1;
    fetch_only.push_back(std::chrono::duration<double>(t1 - t0).count());
    verify_only.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  // The pid text still ends in a newline, which the shell ignores.
  run("kill " + server_pid);
  fs::remove_all(work);

  const double job = median(ours), peer = median(peers);
  const double fetch = median(fetch_only), verify = median(verify_only);
  std::vector<double> sums;
  // Per-round download plus verify, so the median is taken over rounds rather than summing two
  // separate medians.
  for (std::size_t i = 0; i < fetch_only.size(); ++i) sums.push_back(fetch_only[i] + verify_only[i]);
  const double host = median(sums);
  // Peak growth in KiB over the installer size in KiB. For example, 256 MiB is 262,144 KiB, and a
  // 280,000 KiB peak gives 1.07.
  const double peak_ratio = static_cast<double>(peak_above) / static_cast<double>(size >> 10);
  std::cout << "installer: " << mib << " MiB, rounds: " << rounds << '\n'
            << "host download + verify:     " << host << " s (download " << fetch << " s, verify " << verify << " s)\n"
            << "curl -o + minisign -V:      " << peer << " s\n"
            << "time ratio host/peers:      " << host / peer << " (goal <= 0.8, hashing while the bytes arrive)\n"
            << "host whole job (+ write):   " << job << " s, ratio " << job / peer << "\n"
            << "host peak above idle:       " << (peak_above >> 10) << " MiB = " << peak_ratio
            << " x installer (goal <= 1.1)\n";
  return 0;
}
