/*
 * Tests wait_for_server, which repeatedly sends an HTTP GET to the settings' address until an
 * answer begins with a status line. On success it logs a READY line and a hand-off line and
 * returns the same child. A sleeping child stands in for the server while a test LoopbackServer
 * answers for it. Bad answers, late answers and refused connections lead to another attempt. The
 * time limit or the child's own exit ends the wait with an error, an empty log and the child gone.
 */
#include "server/readiness_probe.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string_view>

#include "test_support.h"

namespace ombrel::server {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// The owner of the children these tests start.
ServerProcess& owner() {
  // One owner for every child these tests start, living until the program ends.
  static ServerProcess instance;
  return instance;
}

// A child that stays alive until terminated, standing in for the server process
// while a loopback server of the test answers on its behalf.
ServerChild sleeping_child() {
  // Sixty seconds outlasts every probe here, so the child's own exit never ends these waits.
  platform::SpawnRequest request;
  request.program = "sleep";
  request.arguments = {"60"};
  auto child = platform::spawn(request);
  EXPECT_TRUE(child.has_value());
  return owner().adopt(std::move(*child));
}

ProbeSettings settings_for(const std::string& address, std::chrono::milliseconds limit = 20s) {
  ProbeSettings settings;
  settings.address = address;
  settings.limit = limit;
  return settings;
}

struct Run {
  std::expected<ServerChild, std::string> result;
  std::vector<std::string> log;
  std::chrono::milliseconds took;
};

Run probe(ServerChild child, const ProbeSettings& settings) {
  test::TempDir dir;
  const auto log = dir.path() / "logs" / "server.log";
  const auto start = std::chrono::steady_clock::now();
  // The log sits in a logs subfolder that does not exist yet. Its lines are read after the wait,
  // along with how long the wait took.
  auto result = wait_for_server(std::move(child), ombrel::log::BootLog(log), settings);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return Run{std::move(result), test::lines_of(test::slurp(log)), took};
}

// The number N of a first line "READY: after N attempts (M ms)", followed by the
// hand-off line; -1 for any other log.
long long ready_attempts(const std::vector<std::string>& log) {
  // Example: "READY: after 2 attempts (215 ms)" followed by the hand-off line gives 2. A trailing
  // character, a missing number or a third line gives -1.
  if (log.size() != 2 || log[1] != "BOOT: server is responding, handing off to window") return -1;
  std::string_view line = log[0];
  // Reads a decimal number at the front of `line`, then `after` right behind it.
  const auto number_then = [&line](std::string_view after, long long& value) {
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || end == line.data() ||
        !std::string_view(end, line.data() + line.size() - end).starts_with(after)) {
      return false;
    }
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + after.size());
    return true;
  };
  constexpr std::string_view kPrefix = "READY: after ";
  if (!line.starts_with(kPrefix) || line.size() > 200) return -1;
  line.remove_prefix(kPrefix.size());
  long long attempts = 0, ms = 0;
  // Both numbers must parse, and nothing may follow " ms)".
  if (!number_then(" attempts (", attempts) || !number_then(" ms)", ms) || !line.empty()) return -1;
  return attempts;
}

TEST(ReadinessProbe, AnyStatusLineIsReadyOnTheFirstAttempt) {
  // Any status code counts, including 404 and 500, as does a status line with no reason or CRLF.
  // Each answer gets its own server and child.
  for (const std::string answer : {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 404 Not Found\r\n\r\n",
                                   "HTTP/1.1 500 Internal Server Error\r\n\r\n", "HTTP/1.1 200"}) {
    SCOPED_TRACE(answer);
    LoopbackServer server([&](int fd, int) {
      server.read_request(fd);
      LoopbackServer::send_text(fd, answer);
    });
    auto child = sleeping_child();
    const int pid = child.pid();
    auto run = probe(std::move(child), settings_for(server.address()));
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(run.result->pid(), pid);
    EXPECT_EQ(ready_attempts(run.log), 1) << (run.log.empty() ? "" : run.log[0]);
    ASSERT_EQ(server.requests().size(), 1u);
    // The probe sends exactly one HTTP/1.0 request with only a Host header.
    EXPECT_EQ(server.requests()[0], std::string("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n"));
  }
}

TEST(ReadinessProbe, AnswerThatIsNotAStatusLineIsNotReadyAndTheNextAttemptFollows) {
  // First connection gets the bad answer, the second a good one.
  for (const std::string& bad : {std::string("HTTP/1.1 20"), std::string("SSH-2.0-OpenSSH_9.2\r\n"),
                                 std::string("http/1.1 200 OK\r\n\r\n"), std::string()}) {
    // The bad answers are a cut-off status code, a non-HTTP banner, a lowercase protocol name and
    // an empty answer. The handler gets the connection index, which is 0 for the first connection.
    SCOPED_TRACE(bad);
    LoopbackServer server([&](int fd, int index) {
      server.read_request(fd);
      LoopbackServer::send_text(fd, index == 0 ? bad : "HTTP/1.1 200 OK\r\n\r\n");
    });
    auto run = probe(sleeping_child(), settings_for(server.address()));
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(ready_attempts(run.log), 2);
    EXPECT_GE(run.took, 200ms);  // the pause after the failed attempt
  }
}

TEST(ReadinessProbe, AnswerAfterTheReceiveTimeOutIsNotReadyAndTheNextAttemptFollows) {
  LoopbackServer server([&](int fd, int index) {
    server.read_request(fd);
    // Only the first connection waits 3.5 s, longer than the probe's receive time-out.
    if (index == 0) std::this_thread::sleep_for(3500ms);
    LoopbackServer::send_text(fd, "HTTP/1.1 200 OK\r\n\r\n");
  });
  auto run = probe(sleeping_child(), settings_for(server.address()));
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  // Ready only on the second attempt: the first gave up after the 3 s
  // receive time-out, paused, and did not wait for the late answer.
  EXPECT_EQ(ready_attempts(run.log), 2);
  // 3200 ms is the 3 s receive time-out plus the 200 ms pause.
  EXPECT_GE(run.took, 3200ms);
}

TEST(ReadinessProbe, RefusedConnectionsRetryUntilTheServerListens) {
  // The port is free now and bound only after 500 ms, so the first attempts are refused.
  const int port = test::unused_port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  std::optional<LoopbackServer> server;
  std::thread late([&] {
    std::this_thread::sleep_for(500ms);
    // The port was free a moment ago; binding it again is what a starting server does.
    server.emplace(
        [&](int fd, int) {
          server->read_request(fd);
          LoopbackServer::send_text(fd, "HTTP/1.1 200 OK\r\n\r\n");
        },
        port);
  });
  auto run = probe(sleeping_child(), settings_for(address));
  // The thread is joined before the result is checked or `server` is destroyed.
  late.join();
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  EXPECT_GE(ready_attempts(run.log), 2);
}

TEST(ReadinessProbe, NothingListeningTimesOutAndTerminatesTheChild) {
  auto child = sleeping_child();
  const int pid = child.pid();
  // With a 1 s limit and no listener, every attempt is refused until the limit, after which the
  // child is terminated.
  auto run = probe(std::move(child), settings_for("127.0.0.1:" + std::to_string(test::unused_port()), 1s));
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error(), "server did not respond within 1 s");
  EXPECT_TRUE(run.log.empty());
  EXPECT_GE(run.took, 1s);
  EXPECT_FALSE(test::process_exists(pid));
}

TEST(ReadinessProbe, ChildThatExitsBeforeAnsweringFailsAtOnce) {
  struct Case {
    std::string script;
    std::string error;
  };
  // One child exits with code 3, and the other sends itself SIGTERM. Each error names how the
  // child ended.
  for (const auto& c : {Case{"sleep 0.3; exit 3", "server exited before responding (exit code 3)"},
                        Case{"sleep 0.3; kill -TERM $$", "server exited before responding (signal 15)"}}) {
    SCOPED_TRACE(c.script);
    auto child = test::shell_child(owner(), c.script);
    const int pid = child.pid();
    auto run = probe(std::move(child), settings_for("127.0.0.1:" + std::to_string(test::unused_port()), 30s));
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(), c.error);
    EXPECT_TRUE(run.log.empty());
    EXPECT_LT(run.took, 15s);  // well short of the 30 s limit
    EXPECT_FALSE(test::process_exists(pid));
  }
}

TEST(ReadinessProbe, AnotherProgramAnsweringAfterOurChildExitedDoesNotCount) {
  LoopbackServer server([&](int fd, int) {
    server.read_request(fd);
    LoopbackServer::send_text(fd, "HTTP/1.1 200 OK\r\n\r\n");
  });
  auto child = test::shell_child(owner(), "exit 0");
  // The child has exited before the probe starts.
  ASSERT_TRUE(test::eventually([&] { return child.exit_status().has_value(); }));
  auto run = probe(std::move(child), settings_for(server.address()));
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error(), "server exited before responding (exit code 0)");
  // No connection was accepted, so the probe found the child's exit before connecting.
  EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
}  // namespace ombrel::server
