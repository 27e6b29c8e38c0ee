#pragma once
// Connects the update-request thread to the configuration and the server.

#include <filesystem>
#include <functional>

#include "config/app_config.h"
#include "log/boot_log.h"
#include "shell/shell.h"
#include "update/watch_update_requests.h"

namespace ombrel::app {

// What the update-request thread takes from the configuration; the pre-exit
// clean-up reaches the server children through `app`.
update::WatcherSettings watcher_settings(const config::AppConfig& config, shell::AppHandle app);

// The body of the update-request thread.
std::function<void()> update_request_thread(shell::AppHandle app, log::BootLog log, std::filesystem::path update_dir,
                                            const config::AppConfig& config);

}  // namespace ombrel::app
