/*
 * Helpers shared by the update tests: whole-file read and write, running a command with its output
 * discarded, and picking a loopback port. Also a scripted Node.js HTTP or HTTPS server run as a
 * child process, a throwaway certificate authority made with the openssl command, and header
 * lookup in logged requests. The server is driven through files in its own directory. The routes
 * are written before it starts, and requests are read back later from requests.log, one JSON
 * object per line.
 */
#include "support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// environ is passed to every child, so each inherits the test's environment, including the PATH
// that posix_spawnp searches.
extern char** environ;

namespace ombrel::update::test {
namespace fs = std::filesystem;

// Writes the bytes exactly, in binary mode and replacing any old content, and throws if the stream
// ends up failed.
void write_text(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// The pointers point into argv's strings, so argv must stay alive and unchanged while they are
// used. The trailing nullptr ends the list, as the spawn functions require.
std::vector<char*> c_argv(std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

int run(const std::vector<std::string>& argv_in) {
  // A local copy is needed because c_argv takes non-const strings.
  std::vector<std::string> argv = argv_in;
  auto cargs = c_argv(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout and stderr go to /dev/null, so only the exit status is seen.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Returns -1 when the program cannot be started, and also when the child does not exit normally,
  // e.g. when it is killed by a signal.
  if (rc != 0) return -1;
  int status = 0;
  // A wait interrupted by a signal is retried until the child has been reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int unused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

ScriptedServer::ScriptedServer(const nlohmann::json& routes, const fs::path& cert, const fs::path& key)
    : tls_(!cert.empty()) {
  // The routes file and an empty log exist before the server starts, so requests() always has a
  // file to read.
  write_text(dir_ / "routes.json", routes.dump());
  write_text(dir_ / "requests.log", "");
  std::vector<std::string> argv = {"node", std::string(OMBREL_SOURCE_DIR) + "/tests/fixtures/update-server/server.js",
                                   (dir_ / "routes.json").string(), (dir_ / "requests.log").string()};
  if (tls_) {
    argv.push_back(cert.string());
    argv.push_back(key.string());
  }
  auto cargs = c_argv(argv);
  int out[2];
  // Both pipe ends are close-on-exec. The dup2 onto fd 1 gives the child a copy without that flag,
  // so only the child's stdout reaches the pipe.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "node", &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets read return 0 if the child exits without printing a line.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start node");
  }
  pid_ = pid;
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  // Collects output until a newline arrives, the pipe reaches end of file, or 15 seconds pass with
  // no data.
  while (line.find('\n') == std::string::npos) {
    if (poll(&p, 1, 15000) <= 0) break;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  // Anything other than "LISTENING <port>" kills and reaps the child here, because a constructor
  // that throws never runs the destructor.
  if (!line.starts_with("LISTENING ")) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("scripted server did not start: " + line);
  }
  // Skips the 10 characters of "LISTENING " and reads the port number after them.
  port_ = std::atoi(line.c_str() + 10);
}

ScriptedServer::~ScriptedServer() {
  if (pid_ > 0) {
    // SIGKILL plus waitpid ensures no server process outlives the object.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ScriptedServer::origin() const {
  // With TLS the origin uses the host name localhost, which the test server certificate lists.
  // Plain HTTP uses the loopback address.
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<nlohmann::json> ScriptedServer::requests() const {
  std::vector<nlohmann::json> out;
  // The log is read again on every call, so the result holds whatever has been logged up to that
  // moment. Blank lines are skipped.
  std::istringstream in(read_text(dir_ / "requests.log"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

namespace {

void must_run(const std::vector<std::string>& argv) {
  // The error names only the program and its first argument.
  if (run(argv) != 0) throw std::runtime_error("command failed: " + argv[0] + " " + argv[1]);
}

// The .ext file sets the subject alternative names and marks the certificate as not a CA. The key
// is a P-256 key without a passphrase (-nodes). The CSR is signed by ca.pem and ca.key in the same
// directory and is valid for 2 days. -CAcreateserial creates the CA's serial file on first use.
void make_leaf(const fs::path& dir, const std::string& name, const std::string& cn, const std::string& san) {
  write_text(dir / (name + ".ext"), "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n");
  must_run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            (dir / (name + ".key")).string(), "-out", (dir / (name + ".csr")).string(), "-subj", "/CN=" + cn});
  must_run({"openssl", "x509", "-req", "-in", (dir / (name + ".csr")).string(), "-CA", (dir / "ca.pem").string(),
            "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-out",
            (dir / (name + ".pem")).string(), "-extfile", (dir / (name + ".ext")).string()});
}

}  // namespace

TestPki make_test_pki(const fs::path& dir) {
  // The self-signed CA must exist first, because both leaves are signed with ca.pem and ca.key.
  must_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            (dir / "ca.key").string(), "-out", (dir / "ca.pem").string(), "-days", "2", "-subj",
            "/CN=Ombrel updater test authority"});
  make_leaf(dir, "server", "localhost", "DNS:localhost,IP:127.0.0.1");
  // The "other" certificate names only a host under the reserved .invalid domain, so it matches
  // neither localhost nor 127.0.0.1.
  make_leaf(dir, "other", "other-name.invalid", "DNS:other-name.invalid");
  return {dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "other.pem", dir / "other.key"};
}

// request["headers"] is an array of [name, value] pairs. Returns the value of the first name that
// matches case-insensitively, or an empty string when none does, which looks the same as an empty
// value.
std::string header(const nlohmann::json& request, std::string_view name) {
  for (const auto& pair : request.at("headers")) {
    const std::string n = pair.at(0).get<std::string>();
    if (n.size() == name.size() && strncasecmp(n.c_str(), name.data(), name.size()) == 0) {
      return pair.at(1).get<std::string>();
    }
  }
  return {};
}

// Counts every case-insensitive match, so repeated headers can be seen where header returns only
// the first.
int header_count(const nlohmann::json& request, std::string_view name) {
  int count = 0;
  for (const auto& pair : request.at("headers")) {
    const std::string n = pair.at(0).get<std::string>();
    if (n.size() == name.size() && strncasecmp(n.c_str(), name.data(), name.size()) == 0) ++count;
  }
  return count;
}

}  // namespace ombrel::update::test
