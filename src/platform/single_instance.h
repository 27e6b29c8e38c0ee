#pragma once
// One running instance per user and folder. The first start holds a lock file
// in the folder and listens on a local socket beside it; a later start finds
// the lock held, asks the running instance to come forward, and learns that
// it should end. The lock goes with its holder's process, however it ends, so
// one left by a crashed instance never blocks a start.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ombrel::platform {

class SingleInstance {
 public:
  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  // Takes the lock in `dir` (created when missing). When a live instance
  // holds it, passes that instance a request to come forward and returns an
  // object whose `first()` is false.
  static std::expected<SingleInstance, std::string> claim(const std::filesystem::path& dir);

  // True for the instance that holds the lock.
  bool first() const;

  // First instance only: from now on `handler` runs, on a thread of its own,
  // once for every later start. Requests that arrived earlier wait for it.
  std::expected<void, std::string> on_request(std::function<void()> handler);

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ombrel::platform
