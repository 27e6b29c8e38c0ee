// Server start: time from the host's launch_server call until wait_for_server
// returns, against a bare `node server.js` started by posix_spawn and polled
// every millisecond until it first answers. Both use port 3737, one after the
// other, interleaved. The host's goal: at most the probe's 200 ms pause more.
//
//   bench_server_start [--runs N] [--minimal]
//
// The server is the demo bundle (its node_modules installed, a database made
// from its migrations); --minimal, or a demo without node_modules, uses a
// one-line node:http server instead.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/launch_server.h"
#include "server/readiness_probe.h"

// Read by bare_run to copy this process's environment into node's.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Reads the whole file as bytes into one string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Opens or creates db_path and runs each migration folder's migration.sql in folder-name order.
// Returns false when opening fails or at the first failing script, after printing its error.
bool make_database(const fs::path& migrations, const fs::path& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return false;
  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(migrations)) {
    if (e.is_directory()) dirs.push_back(e.path());
  }
  // Sorting by path gives folder-name order, since all the folders share one parent.
  std::sort(dirs.begin(), dirs.end());
  bool ok = true;
  for (const auto& d : dirs) {
    char* error = nullptr;
    if (sqlite3_exec(db, slurp(d / "migration.sql").c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::cerr << "migration " << d.filename() << ": " << (error ? error : "?") << "\n";
      sqlite3_free(error);
      ok = false;
      break;
    }
  }
  sqlite3_close(db);
  return ok;
}

// One probe-like attempt without pauses: true when 127.0.0.1:3737 answers "HTTP/".
bool answers() {
  // A fresh socket on each call, closed at the end whatever the outcome, so polling every
  // millisecond does not leak descriptors.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(3737);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    static const char request[] = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
    // A 3 s receive limit, so a server that accepts but never replies cannot hang a poll.
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[16];
    // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE.
    if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // Needs at least 12 bytes in the first read and "HTTP/" at the start. A connection refused
      // or closed without a reply counts as not answering.
      ok = n >= 12 && std::string(buffer, 5) == "HTTP/";
    }
  }
  ::close(fd);
  return ok;
}

// Polls every millisecond, for up to 2000 tries, while something still answers on port 3737, so
// the next start does not meet the previous server. After those tries it goes on anyway.
void wait_port_free() {
  for (int i = 0; i < 2000 && answers(); ++i) std::this_thread::sleep_for(1ms);
}

// The bare reference: node started directly, polled every millisecond.
double bare_run(const fs::path& script, const fs::path& db_path) {
  // Copies the environment without the four names set below, so node sees exactly one value for
  // each.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string s(*e);
    const std::string name = s.substr(0, s.find('='));
    if (name != "PORT" && name != "HOSTNAME" && name != "NODE_ENV" && name != "DATABASE_URL") env.push_back(s);
  }
  env.insert(env.end(),
             {"PORT=3737", "HOSTNAME=127.0.0.1", "NODE_ENV=production", "DATABASE_URL=file:" + db_path.native()});
  // envp points into the strings held in env, so env must stay alive until the spawn.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string node = "node";
  std::string arg = script.native();
  char* argv[] = {node.data(), arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Runs node from the script's folder; addchdir_np is a glibc extension.
  posix_spawn_file_actions_addchdir_np(&actions, script.parent_path().c_str());
  pid_t pid = 0;
  // The clock starts before the spawn, so process creation counts, as it does on the host side.
  const auto start = Clock::now();
  if (posix_spawnp(&pid, "node", &actions, nullptr, argv, envp.data()) != 0) {
    std::cerr << "cannot start node\n";
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Polls every millisecond. After 60 s it reports the failure and still returns the elapsed time.
  while (!answers()) {
    if (ms_since(start) > 60000) {
      std::cerr << "bare server never answered\n";
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  const double took = ms_since(start);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return took;
}

double host_run(const fs::path& script, const fs::path& db_path, const fs::path& log) {
  ombrel::server::ServerProcess owner;
  const auto start = Clock::now();
  auto child = ombrel::server::launch_server(
      ombrel::server::ServerPaths{"node", script.parent_path(), script, db_path, {}}, ombrel::log::BootLog(log), owner);
  if (!child) {
    std::cerr << child.error() << "\n";
    std::exit(1);
  }
  auto ready = ombrel::server::wait_for_server(std::move(*child), ombrel::log::BootLog(log));
  // Measured after wait_for_server returns, so the time includes both the launch and the readiness
  // wait.
  const double took = ms_since(start);
  if (!ready) {
    std::cerr << ready.error() << "\n";
    std::exit(1);
  }
  // Stops the server so the port is free for the bare run that follows.
  ready->terminate();
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  bool minimal = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      // At least one run; atoi of text that is not a number gives 0, which becomes 1.
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--minimal") {
      minimal = true;
    } else {
      std::cerr << "usage: bench_server_start [--runs N] [--minimal]\n";
      return 2;
    }
  }
  if (answers()) {
    std::cerr << "something already answers on 127.0.0.1:3737; stop it first\n";
    return 1;
  }

  char pattern[] = "/tmp/ombrel-bench-server-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  const fs::path demo = fs::path(OMBREL_SOURCE_DIR) / "demo" / "resources" / "server";
  fs::path script = demo / "server.js";
  std::string label = "demo server.js";
  // The one-line server is used when --minimal is given or the demo lacks its better-sqlite3
  // module.
  if (minimal || !fs::exists(demo / "node_modules" / "better-sqlite3")) {
    script = work / "server" / "server.js";
    fs::create_directories(script.parent_path());
    std::ofstream(script) << "require('node:http').createServer((q, r) => r.end('ok'))"
                             ".listen(Number(process.env.PORT), process.env.HOSTNAME);\n";
    label = "one-line node:http server";
  }
  const fs::path db_path = work / "portfolio.db";
  // The database is always built from the demo's migrations, even for the one-line server.
  if (!make_database(demo / "prisma" / "migrations", db_path)) return 1;
  const fs::path log = work / "logs" / "server.log";

  std::vector<double> host;
  std::vector<double> bare;
  // This first run's time is discarded; it only warms caches before any measured run.
  bare_run(script, db_path);  // warm the file cache for both sides
  wait_port_free();
  // Host and bare runs alternate, with a wait for a free port after each one, so slow drifts
  // affect both sides alike.
  for (int i = 0; i < runs; ++i) {
    host.push_back(host_run(script, db_path, log));
    wait_port_free();
    bare.push_back(bare_run(script, db_path));
    wait_port_free();
  }
  fs::remove_all(work);

  const double h = median(host);
  const double b = median(bare);
  std::printf("server start, %d runs each, %s\n", runs, label.c_str());
  std::printf("  host  launch_server + wait_for_server  median %7.1f ms  (min %.1f, max %.1f)\n", h,
              *std::min_element(host.begin(), host.end()), *std::max_element(host.begin(), host.end()));
  std::printf("  bare  node server.js to first answer   median %7.1f ms  (min %.1f, max %.1f)\n", b,
              *std::min_element(bare.begin(), bare.end()), *std::max_element(bare.begin(), bare.end()));
  // The ratio and the difference of the two medians. For example, 450 ms against 300 ms prints
  // 1.50x, added 150.0 ms.
  std::printf("  ratio %.2fx, added %.1f ms (goal: at most the probe's 200 ms pause)\n", h / b, h - b);
  return 0;
}
