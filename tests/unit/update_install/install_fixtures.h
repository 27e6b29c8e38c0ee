#pragma once
// Shared by the download and watcher tests: temporary folders, the test's
// trust material (made by the committed recipe with openssl and minisign), a
// release server on 127.0.0.1, and signed installers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace ombrel::update::testing_support {

namespace fs = std::filesystem;

inline const fs::path kFixtures = fs::path(OMBREL_SOURCE_DIR) / "tests" / "fixtures" / "update";

using TempDir = ombrel::test::TempDir;

// Output of a shell command; nullopt when it fails.
inline std::optional<std::string> run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// CA, server certificate and update-signing key, made once per test program
// (a copy of the program started by a test uses its parent's, named in
// OMBREL_TEST_PKI).
class Pki {
 public:
  static const Pki& get() {
    static Pki pki;
    return pki;
  }
  fs::path dir() const { return given_ ? *given_ : dir_->path(); }
  fs::path ca() const { return dir() / "ca.pem"; }
  fs::path cert() const { return dir() / "cert.pem"; }
  fs::path key() const { return dir() / "key.pem"; }
  std::string pubkey() const { return platform::read_file(dir() / "update.pub.b64").value_or(""); }

  // The Base64 signature text of `file`, made by the minisign CLI.
  std::string sign(const fs::path& file) const {
    return run_command(quoted(kFixtures / "sign-installer.sh") + " " + quoted(dir()) + " " + quoted(file)).value_or("");
  }

 private:
  Pki() {
    if (const char* given = std::getenv("OMBREL_TEST_PKI")) {
      given_ = given;
      return;
    }
    // Shared by every test of the program: not below a test's own TMPDIR.
    dir_.emplace("install-pki-", fs::path("/tmp"));
    EXPECT_TRUE(run_command(quoted(kFixtures / "make-test-pki.sh") + " " + quoted(dir_->path())).has_value())
        << "make-test-pki.sh failed";
  }
  std::optional<TempDir> dir_;
  std::optional<fs::path> given_;
};

// The scripted release server (release_server.js) over HTTPS with the test
// certificate; or, as a proxy, the scripted server that tunnels CONNECT
// requests to loopback (update-server/server.js, plain HTTP). The release
// server's routes can be changed while it runs; the proxy keeps the first.
class ReleaseServer {
 public:
  enum class Role { release, proxy };
  explicit ReleaseServer(const fs::path& work, Role role = Role::release,
                         const nlohmann::json& routes = nlohmann::json::object())
      : routes_(work / (role == Role::proxy ? "proxy-routes.json" : "routes.json")),
        log_(work / (role == Role::proxy ? "proxy-requests.log" : "requests.log")),
        scheme_(role == Role::proxy ? "http" : "https") {
    set_routes(routes);
    int fds[2];
    if (::pipe(fds) != 0) return;
    platform::SpawnRequest req;
    req.program = "node";
    if (role == Role::proxy) {
      req.arguments = {(kFixtures.parent_path() / "update-server" / "server.js").string(), routes_.string(),
                       log_.string()};
    } else {
      req.arguments = {(kFixtures / "release_server.js").string(), routes_.string(), log_.string(),
                       Pki::get().cert().string(), Pki::get().key().string()};
    }
    req.stdout_fd = fds[1];
    auto child = platform::spawn(req);
    ::close(fds[1]);
    if (!child) {
      ::close(fds[0]);
      ADD_FAILURE() << "node: " << child.error();
      return;
    }
    child_ = std::move(*child);
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fds[0]);
    if (line.rfind("LISTENING ", 0) == 0) port_ = std::stoi(line.substr(10));
    EXPECT_NE(port_, 0) << "release server did not start: " << line;
  }
  ~ReleaseServer() {
    if (child_) child_.terminate(std::chrono::seconds(5));
  }

  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  void set_routes(const nlohmann::json& routes) const { (void)platform::write_file(routes_, routes.dump()); }
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::string text = platform::read_file(log_).value_or("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    return out;
  }

 private:
  fs::path routes_;
  fs::path log_;
  std::string scheme_;
  platform::ChildProcess child_;
  int port_ = 0;
};

// A manifest in the single form offering `version` at `url`.
inline nlohmann::json manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return {{"version", version},
          {"notes", "test release"},
          {"pub_date", "2026-01-02T03:04:05Z"},
          {"url", url},
          {"signature", signature}};
}

// A ZIP made by the zip CLI from the files in `dir`, stored as `zip`.
inline bool zip_folder(const fs::path& dir, const fs::path& zip) {
  return run_command("cd " + quoted(dir) + " && zip -q -r -X " + quoted(zip) + " .").has_value();
}

// Polls `done` for at most `limit`.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Entries of `dir` whose names start with `prefix`.
inline std::vector<fs::path> entries_starting_with(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

}  // namespace ombrel::update::testing_support
