#pragma once
// The update-request thread: answers install-update.flag with an update job
// and reports the outcome in update-status.txt and the log.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "log/boot_log.h"
#include "update/download_and_install.h"
#include "update/update_check.h"

namespace ombrel::update {

// What an update job needs from the host's configuration and wiring.
struct WatcherSettings {
  // Build settings: the two bases of the channel's manifest addresses.
  std::string update_server_origin;
  std::string release_repository;
  // The updater's configuration, handed to prepare_updater for every request;
  // its pre-exit clean-up is where the host ends the server.
  UpdaterConfig updater;
  // Starts the installer and ends the process; replaced only by tests.
  InstallerLauncher launch_installer = start_installer_and_exit;
  // Told why the installer did not start, after the status and the log: the
  // server may be gone by then, so the window shows the error page naming it.
  std::function<void(const std::string& reason)> on_install_failed;
  // Pause between two looks at the flag; shortened only by tests.
  std::chrono::milliseconds poll_interval{2000};
};

// The job of one request: set-up, check, download, verification and installer
// start. The error is the failure message of the status file ("endpoint: ...",
// "build: ...", "check: ...", "no update available", "download/install: ...",
// and "install: ..." when the verified installer did not start).
// On success the process has ended, unless a test's launcher returned.
std::expected<void, std::string> run_update_job(const std::vector<std::string>& endpoints, const log::BootLog& log,
                                                const WatcherSettings& settings);

// The thread's body: polls for the flag in `update_dir` for the life of the process. It only
// returns when the build's manifest addresses do not parse, after writing the
// reason to standard error, or (tests) when `stop` is requested.
void watch_update_requests(const log::BootLog& log, const std::filesystem::path& update_dir,
                           const WatcherSettings& settings, std::stop_token stop = {});

}  // namespace ombrel::update
