#pragma once
// Test helpers: temporary folders, child processes, and the scripted release
// server (tests/fixtures/update-server/server.js) on 127.0.0.1.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace ombrel::update::test {

// A fresh folder below the system temp folder, removed with its contents.
using TempDir = ombrel::test::TempDir;

void write_text(const std::filesystem::path& path, std::string_view bytes);
std::string read_text(const std::filesystem::path& path);

// Runs a program found on PATH and waits; returns its exit status (or -1).
int run(const std::vector<std::string>& argv);

// A loopback port with nothing listening on it.
int unused_port();

// One instance of the scripted server. Stops (SIGKILL, waited for) on destruction.
class ScriptedServer {
 public:
  // `routes` as server.js documents; TLS when `cert`/`key` are given.
  explicit ScriptedServer(const nlohmann::json& routes, const std::filesystem::path& cert = {},
                          const std::filesystem::path& key = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https://localhost:<port> for TLS).
  std::string origin() const;
  // The requests received so far, oldest first.
  std::vector<nlohmann::json> requests() const;

 private:
  TempDir dir_;
  bool tls_ = false;
  int pid_ = -1;
  int port_ = 0;
};

// A certificate authority and two server certificates made with the openssl
// CLI: one for localhost and 127.0.0.1, one for another name only.
struct TestPki {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert, server_key;  // localhost, 127.0.0.1
  std::filesystem::path other_cert, other_key;    // other-name.invalid
};
TestPki make_test_pki(const std::filesystem::path& dir);

// Value of the first header named `name` (case-insensitive) of a logged request.
std::string header(const nlohmann::json& request, std::string_view name);
int header_count(const nlohmann::json& request, std::string_view name);

}  // namespace ombrel::update::test
