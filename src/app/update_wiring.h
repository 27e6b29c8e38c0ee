#pragma once
// Connects the update-request thread to the configuration and the server.

#include <filesystem>
#include <functional>

#include "config/app_config.h"
#include "shell/shell.h"

namespace ombrel::app {

// The body of the update-request thread.
std::function<void()> update_request_thread(shell::AppHandle app, std::filesystem::path log_path,
                                            const config::AppConfig& config);

}  // namespace ombrel::app
