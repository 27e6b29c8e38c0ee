/*
 * Decides when the started server is ready by repeatedly connecting to its loopback address,
 * sending a minimal HTTP/1.0 request and checking the first bytes of the reply. wait_for_server
 * loops over probe_once with a pause between attempts, checking the child's exit and the time
 * limit before each one, terminates the child on either failure, and on success logs the attempt
 * count and elapsed time before handing the child back.
 */
#include "server/readiness_probe.h"

#include <array>
#include <string_view>
#include <thread>

#include "platform/tcp.h"

namespace ombrel::server {
namespace {

constexpr std::string_view kRequest = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
static_assert(kRequest.size() == 35);
constexpr std::size_t kReceiveBuffer = 16;
// One receive must bring at least twelve bytes, as many as "HTTP/1.1 200" holds; a shorter first
// chunk fails the attempt even if more would follow.
constexpr std::size_t kReadyMinimum = 12;

std::string exit_text(const platform::ExitStatus& status) {
  if (status.signaled) return "server exited before responding (signal " + std::to_string(status.value) + ")";
  return "server exited before responding (exit code " + std::to_string(status.value) + ")";
}

}  // namespace

bool probe_once(const ProbeSettings& settings) {
  auto stream = platform::connect_tcp(settings.address, settings.connect_timeout);
  if (!stream) return false;
  (void)stream->set_receive_timeout(settings.receive_timeout);
  if (!stream->send_all(kRequest)) return false;
  std::array<char, kReceiveBuffer> buffer{};
  auto received = stream->receive(buffer);
  stream->close();
  // A receive error, an SO_RCVTIMEO timeout or a closed connection (0 bytes) fails the attempt;
  // only the first five bytes are compared, so any status code, an error page too, counts as
  // ready.
  if (!received || *received < kReadyMinimum) return false;
  return std::string_view(buffer.data(), 5) == "HTTP/";
}

std::expected<ServerChild, std::string> wait_for_server(ServerChild child, const log::BootLog& log,
                                                        const ProbeSettings& settings) {
  using std::chrono::steady_clock;
  const auto start = steady_clock::now();
  long long attempts = 0;
  for (;;) {
    // A server that has exited can never answer; waiting would only hand the
    // window to whatever else answers on the port.
    if (auto status = child.exit_status()) {
      child.terminate();  // takes down what it may have left in its group
      return std::unexpected(exit_text(*status));
    }
    if (steady_clock::now() - start >= settings.limit) {
      child.terminate();
      return std::unexpected("server did not respond within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(settings.limit).count()) +
                             " s");
    }
    // Counts every probe, failed ones included, for the READY log line.
    ++attempts;
    if (probe_once(settings)) break;
    std::this_thread::sleep_for(settings.pause);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start).count();
  log.log_line("READY: after " + std::to_string(attempts) + " attempts (" + std::to_string(elapsed) + " ms)");
  log.log_line("BOOT: server is responding, handing off to window");
  return child;
}

}  // namespace ombrel::server
