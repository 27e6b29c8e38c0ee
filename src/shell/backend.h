#pragma once
// The one way into a window backend. Each backend (shell/gtk/, …) defines
// make_backend_app; everything backend-neutral lives beside this header, so a
// new backend adds files instead of copying them.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace ombrel::shell {

struct Core;

// What the builder collected, handed to the backend.
struct BackendParts {
  Context context;
  std::vector<Plugin> plugins;  // with their configuration sections filled in
  std::shared_ptr<Core> core;
  SetupHook setup;
};

// Initialises the windowing system and makes the application.
std::expected<std::unique_ptr<App>, std::string> make_backend_app(BackendParts parts);

}  // namespace ombrel::shell
