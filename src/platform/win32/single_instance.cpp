// Only Win32 code. The Windows build has no single-instance lock yet (a named
// mutex and pipe would be its form): every start there claims nothing and
// runs on its own, as before the lock existed.
#include "platform/single_instance.h"

namespace ombrel::platform {

struct SingleInstance::State {};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

bool SingleInstance::first() const { return true; }

std::expected<SingleInstance, std::string> SingleInstance::claim(const std::filesystem::path&) {
  return std::unexpected("no single-instance lock in the Windows build yet");
}

std::expected<void, std::string> SingleInstance::on_request(std::function<void()>) {
  return std::unexpected("no single-instance lock in the Windows build yet");
}

}  // namespace ombrel::platform
