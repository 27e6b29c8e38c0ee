#include "shell/app_base.h"

#include <cstdio>
#include <cstdlib>

#include "platform/paths.h"

namespace ombrel::shell {

AppBase::AppBase(BackendParts parts)
    : context_(std::move(parts.context)),
      plugins_(std::move(parts.plugins)),
      core_(std::move(parts.core)),
      setup_(std::move(parts.setup)) {
  core_->app = this;
}

std::expected<std::filesystem::path, std::string> AppBase::app_data_dir() const {
  auto base = platform::user_data_dir();
  if (!base) return std::unexpected(base.error());
  return *base / context_.identifier;
}

std::expected<std::filesystem::path, std::string> AppBase::resource_dir() const { return platform::executable_dir(); }

void AppBase::on_ready() {
  for (const auto& spec : context_.windows) {
    if (spec.create) (void)create_window(spec);
  }
  if (setup_) setup_(*this);
  emit(RunEvent{RunEventKind::Ready, WindowEventKind::Other, {}});
}

void AppBase::emit(const RunEvent& event) {
  if (handler_) handler_(*this, event);
}

void AppBase::window_event(const std::string& label, WindowEventKind kind) {
  emit({RunEventKind::WindowEvent, kind, label});
}

void AppBase::finish_after_loop() {
  // Nothing runs the queue any more; a task posted by an exit handler would
  // be dropped silently, so it is refused instead.
  core_->end_loop();
  emit(RunEvent{RunEventKind::Exit, WindowEventKind::Other, {}});
  std::fflush(stdout);
  std::fflush(stderr);
  // Background threads may still be running; end without running static
  // destructors under them.
  std::_Exit(0);
}

}  // namespace ombrel::shell
