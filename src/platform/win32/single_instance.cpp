// Only Win32 code. The lock is a file in the folder opened without sharing:
// the system closes it when its holder ends, however it ends. The running
// instance listens on a named pipe whose name is made from the folder, so
// one instance per user and folder, as with the lock.
#include "platform/single_instance.h"

#include <chrono>
#include <cstdint>
#include <cwctype>
#include <thread>

#include "platform/files.h"
#include "platform/win32/win32_text.h"

namespace ombrel::platform {
namespace {

using win32::UniqueHandle;

constexpr const wchar_t* kLockName = L"instance.lock";
constexpr char kComeForward = 'F';
// How long a later start keeps trying to reach an instance that holds the
// lock but does not listen yet (it is starting) before it gives up.
constexpr std::chrono::milliseconds kReachLimit{10000};
constexpr DWORD kAnswerTimeoutMs = 5000;

std::unexpected<std::string> last_error(const std::string& step) {
  return std::unexpected(step + ": " + win32::last_error_text());
}

// "\\.\pipe\ombrel-instance-<FNV-1a of the folder's path, case folded>":
// pipe names are global, so the folder (which holds the user's profile) keeps
// users and folders apart.
std::wstring pipe_name(const std::filesystem::path& dir) {
  std::uint64_t hash = 14695981039346656037ull;
  const std::filesystem::path folder = std::filesystem::absolute(dir).lexically_normal();
  for (wchar_t c : folder.native()) {
    hash = (hash ^ static_cast<std::uint16_t>(std::towlower(c))) * 1099511628211ull;
  }
  wchar_t digits[17];
  for (int i = 15; i >= 0; --i, hash >>= 4) digits[i] = L"0123456789abcdef"[hash & 0xf];
  digits[16] = L'\0';
  return std::wstring(L"\\\\.\\pipe\\ombrel-instance-") + digits;
}

// Asks the listening instance to come forward and waits for its answer, for
// a limited time: a listener that never answers cannot hold this start.
bool ask_to_come_forward(const std::wstring& name) {
  UniqueHandle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr));
  if (!pipe) return false;
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  // One overlapped step: started, waited for up to the time left, cancelled
  // when it is not done by then.
  auto step = [&](auto&& start) {
    OVERLAPPED o{};
    o.hEvent = event.get();
    ::ResetEvent(event.get());
    DWORD n = 0;
    if (!start(&o) && ::GetLastError() != ERROR_IO_PENDING) return false;
    if (::WaitForSingleObject(event.get(), kAnswerTimeoutMs) != WAIT_OBJECT_0) ::CancelIoEx(pipe.get(), &o);
    return ::GetOverlappedResult(pipe.get(), &o, &n, TRUE) && n == 1;
  };
  char answer = 0;
  return step([&](OVERLAPPED* o) { return ::WriteFile(pipe.get(), &kComeForward, 1, nullptr, o); }) &&
         step([&](OVERLAPPED* o) { return ::ReadFile(pipe.get(), &answer, 1, nullptr, o); }) && answer == kComeForward;
}

UniqueHandle make_pipe(const std::wstring& name, bool first) {
  const DWORD mode = PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return UniqueHandle(::CreateNamedPipeW(name.c_str(), mode, PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         PIPE_UNLIMITED_INSTANCES, 16, 16, 0, nullptr));
}

}  // namespace

struct SingleInstance::State {
  bool first = false;
  UniqueHandle lock;
  std::wstring pipe_name;
  UniqueHandle pipe;  // the first instance of the pipe, made at the claim
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

bool SingleInstance::first() const { return state_ && state_->first; }

std::expected<SingleInstance, std::string> SingleInstance::claim(const std::filesystem::path& dir) {
  if (auto made = platform::create_directories(dir); !made) return std::unexpected(made.error());
  const std::wstring name = pipe_name(dir);
  const std::filesystem::path lock_path = dir / kLockName;

  UniqueHandle lock;
  const auto deadline = std::chrono::steady_clock::now() + kReachLimit;
  for (;;) {
    // Not inherited by children: a child that held it would keep the lock
    // after its host has gone.
    lock = UniqueHandle(::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (lock) break;
    if (::GetLastError() != ERROR_SHARING_VIOLATION) return last_error("open lock");
    if (ask_to_come_forward(name) || std::chrono::steady_clock::now() >= deadline) {
      return SingleInstance(std::make_unique<State>());
    }
    // The holder is still starting, or is ending and will let go of the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  auto state = std::make_unique<State>();
  state->first = true;
  state->lock = std::move(lock);
  state->pipe_name = name;
  state->pipe = make_pipe(name, true);
  if (!state->pipe) return last_error("pipe");
  return SingleInstance(std::move(state));
}

std::expected<void, std::string> SingleInstance::on_request(std::function<void()> handler) {
  if (!first() || !state_->pipe) return std::unexpected("not the first instance");
  // The pipe lives as long as the lock, which is held until the process ends.
  HANDLE first_pipe = state_->pipe.release();
  try {
    std::thread([first_pipe, handler = std::move(handler)] {
      UniqueHandle pipe(first_pipe);
      for (;;) {
        if (!::ConnectNamedPipe(pipe.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
        char request = 0;
        DWORD got = 0;
        if (::ReadFile(pipe.get(), &request, 1, &got, nullptr) && got == 1 && request == kComeForward) {
          handler();
          DWORD done = 0;
          (void)::WriteFile(pipe.get(), &kComeForward, 1, &done, nullptr);
          (void)::FlushFileBuffers(pipe.get());
        }
        (void)::DisconnectNamedPipe(pipe.get());
      }
    }).detach();
  } catch (const std::system_error& e) {
    state_->pipe = UniqueHandle(first_pipe);
    return std::unexpected(std::string("thread: ") + e.what());
  }
  return {};
}

}  // namespace ombrel::platform
