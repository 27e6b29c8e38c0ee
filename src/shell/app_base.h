#pragma once
// The backend-neutral half of an application: plug-ins, state, the path
// resolver, run events and the order of the loop's start and end. A backend
// derives from it and adds windows and the event loop itself.

#include <memory>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/core.h"
#include "shell/shell.h"

namespace ombrel::shell {

class AppBase : public App {
 public:
  explicit AppBase(BackendParts parts);
  // The core and the backend's callbacks hold `this`.
  AppBase(const AppBase&) = delete;
  AppBase& operator=(const AppBase&) = delete;

  AppHandle handle() const override { return AppHandle(core_); }
  const std::vector<Plugin>& plugins() const override { return plugins_; }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  std::expected<std::filesystem::path, std::string> resource_dir() const override;

  const Context& context() const { return context_; }

 protected:
  // The loop is ready: configured windows first, then the setup hook, then
  // the Ready event.
  void on_ready();
  void emit(const RunEvent& event);
  void window_event(const std::string& label, WindowEventKind kind);
  // The event loop has returned: posts are refused from here on, the exit
  // handlers run, and the process ends.
  [[noreturn]] void finish_after_loop();

  Context context_;
  std::vector<Plugin> plugins_;
  std::shared_ptr<Core> core_;
  SetupHook setup_;
  RunEventHandler handler_;
};

}  // namespace ombrel::shell
