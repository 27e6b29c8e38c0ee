#pragma once

#include "config/app_config.h"
#include "shell/shell.h"

namespace ombrel::app {

inline constexpr std::size_t kBackgroundThreadStack = 2 * 1024 * 1024;

// The setup step: resolves the paths, writes the launch banner, starts the
// boot thread and the update-request thread. Runs once on the main thread.
void on_setup(shell::App& app, const config::AppConfig& config);

}  // namespace ombrel::app
