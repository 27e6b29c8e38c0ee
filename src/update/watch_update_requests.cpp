#include "update/watch_update_requests.h"

#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/files.h"
#include "update/channel.h"

namespace ombrel::update {

namespace {

// Sleeps for `interval`; false when `stop` was requested meanwhile.
bool pause(std::chrono::milliseconds interval, const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested();
}

// A directory of the flag's name cannot be deleted like a file; it stays and
// is found again at the next look.
void delete_flag(const std::filesystem::path& flag) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(flag, ec))) return;
  std::filesystem::remove(flag, ec);
}

// The job runs on a thread of its own while the watcher waits for it, so a
// deep or slow job never runs on the watcher's small stack.
// Whatever the job throws ends in the status text, never in a second run of
// the job or in the end of the host.
std::expected<void, std::string> run_guarded_job(const std::vector<std::string>& endpoints, const log::BootLog& log,
                                                 const WatcherSettings& settings) noexcept {
  try {
    return run_update_job(endpoints, log, settings);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("download/install: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("download/install: unknown failure"));
  }
}

std::expected<void, std::string> run_job_and_wait(const std::vector<std::string>& endpoints, const log::BootLog& log,
                                                  const WatcherSettings& settings) {
  std::future<std::expected<void, std::string>> job;
  try {
    job = std::async(std::launch::async, [&] { return run_guarded_job(endpoints, log, settings); });
  } catch (const std::system_error&) {
    // No thread for the job: run it here rather than drop the request.
    return run_guarded_job(endpoints, log, settings);
  }
  return job.get();
}

}  // namespace

std::expected<void, std::string> run_update_job(const std::vector<std::string>& endpoints, const log::BootLog& log,
                                                const WatcherSettings& settings) {
  auto updater = prepare_updater(settings.updater, endpoints);
  if (!updater) return std::unexpected(updater.error());

  auto offer = check_for_update(*updater);
  if (!offer) return std::unexpected("check: " + offer.error());
  if (!*offer) return std::unexpected(std::string("no update available"));

  log.log_line("UPDATE: installing " + (*offer)->version);
  // A failed start is told apart from the steps before it: the host may have
  // given up its server by then.
  std::optional<std::string> start_failure;
  const InstallerLauncher launch = [&](const InstallerCommand& command, const std::function<void()>& before_start) {
    auto started = settings.launch_installer(command, before_start);
    if (!started) start_failure = started.error();
    return started;
  };
  if (auto installed = download_and_install(**offer, launch); !installed) {
    if (start_failure) return std::unexpected("install: " + *start_failure);
    return std::unexpected("download/install: " + installed.error());
  }
  return {};
}

void watch_update_requests(const log::BootLog& log, const std::filesystem::path& update_dir,
                           const WatcherSettings& settings, std::stop_token stop) {
  const std::filesystem::path& dir = update_dir;
  const std::filesystem::path flag = dir / "install-update.flag";
  const std::filesystem::path status = dir / "update-status.txt";

  while (pause(settings.poll_interval, stop)) {
    if (!platform::exists(flag)) continue;

    // The order matters to the web application: the flag is gone before the
    // status says "installing".
    delete_flag(flag);
    (void)platform::write_file(status, "installing");
    log.log_line("UPDATE: install requested via flag file");

    auto endpoints = channel_endpoints(read_channel(dir), settings.update_server_origin, settings.release_repository);
    if (!endpoints) {
      std::cerr << endpoints.error() << '\n';
      return;
    }

    auto outcome = run_job_and_wait(*endpoints, log, settings);
    if (!outcome) {
      (void)platform::write_file(status, "error: " + outcome.error());
      log.log_line("UPDATE: failed: " + outcome.error());
      if (outcome.error().starts_with("install: ") && settings.on_install_failed) {
        settings.on_install_failed(outcome.error());
      }
    }
  }
}

}  // namespace ombrel::update
