// Only POSIX code (flock and local sockets), plus Linux's /proc for socket
// paths too long for an address.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr char kComeForward = 'F';
// How long a later start keeps trying to reach an instance that holds the
// lock but does not listen yet (it is starting) before it gives up.
constexpr std::chrono::milliseconds kReachLimit{10000};
constexpr int kAnswerTimeoutMs = 5000;

std::unexpected<std::string> last_error(const std::string& step) {
  return std::unexpected(step + ": " + system_error_text(errno));
}

// The socket's address; a folder whose path does not fit is named through
// the descriptor `dir_fd` that stays open while the address is used.
bool socket_address(const std::filesystem::path& dir, int dir_fd, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  std::string path = (dir / kSocketName).native();
  if (path.size() >= sizeof address.sun_path) {
    path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kSocketName;
    if (path.size() >= sizeof address.sun_path) return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Asks the listening instance to come forward and waits for its answer.
bool ask_to_come_forward(const sockaddr_un& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  if (::send(fd.get(), &kComeForward, 1, MSG_NOSIGNAL) != 1) return false;
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, kAnswerTimeoutMs) != 1) return false;
  char answer = 0;
  return ::recv(fd.get(), &answer, 1, 0) == 1 && answer == kComeForward;
}

}  // namespace

struct SingleInstance::State {
  bool first = false;
  UniqueFd lock;
  UniqueFd listener;
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

bool SingleInstance::first() const { return state_ && state_->first; }

std::expected<SingleInstance, std::string> SingleInstance::claim(const std::filesystem::path& dir) {
  if (auto made = platform::create_directories(dir); !made) return std::unexpected(made.error());
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return last_error("open folder");
  sockaddr_un address{};
  if (!socket_address(dir, dir_fd.get(), address)) return std::unexpected("socket path too long");
  // Close-on-exec: a child that inherited the descriptor would hold the lock
  // after its host has gone.
  UniqueFd lock(::openat(dir_fd.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return last_error("open lock");

  const auto deadline = std::chrono::steady_clock::now() + kReachLimit;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return last_error("lock");
    if (ask_to_come_forward(address) || std::chrono::steady_clock::now() >= deadline) {
      return SingleInstance(std::make_unique<State>());
    }
    // The holder is still starting, or is ending and will let go of the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  auto state = std::make_unique<State>();
  state->first = true;
  state->lock = std::move(lock);
  // What a crashed holder left behind; nobody else uses it while we hold the lock.
  ::unlinkat(dir_fd.get(), kSocketName, 0);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return last_error("socket");
  // Connecting needs write permission on the socket file, which the umask
  // leaves to its owner.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return last_error("bind");
  }
  if (::listen(listener.get(), 16) != 0) return last_error("listen");
  state->listener = std::move(listener);
  return SingleInstance(std::move(state));
}

std::expected<void, std::string> SingleInstance::on_request(std::function<void()> handler) {
  if (!first() || !state_->listener) return std::unexpected("not the first instance");
  const int listener = state_->listener.get();
  try {
    // The listener lives as long as the lock, which is held until the process ends.
    std::thread([listener, handler = std::move(handler)] {
      for (;;) {
        UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;
        }
        pollfd p{connection.get(), POLLIN, 0};
        char request = 0;
        if (::poll(&p, 1, kAnswerTimeoutMs) != 1 || ::recv(connection.get(), &request, 1, 0) != 1 ||
            request != kComeForward) {
          continue;
        }
        handler();
        (void)::send(connection.get(), &kComeForward, 1, MSG_NOSIGNAL);
      }
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("thread: ") + e.what());
  }
  return {};
}

}  // namespace ombrel::platform
