/*
 * Runs during setup on the main thread: resolves the data and resource folders, ending the process
 * through fatal if either cannot be resolved, writes the launch banner, then starts the detached
 * boot and update-request threads so the main thread can return to its event loop.
 */
#include "app/setup.h"

#include <chrono>

#include "app/app_paths.h"
#include "app/boot.h"
#include "app/fatal.h"
#include "app/update_wiring.h"
#include "config/identity.h"
#include "log/boot_log.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "update/channel.h"

namespace ombrel::app {

void on_setup(shell::App& app, const config::AppConfig& config) {
  shell::AppHandle handle = app.handle();

  auto app_data_dir = app.app_data_dir();
  if (!app_data_dir) fatal("failed to resolve app data dir: " + app_data_dir.error());
  (void)platform::create_directories(*app_data_dir);

  auto resource_dir = app.resource_dir();
  if (!resource_dir) fatal("failed to resolve resource dir: " + resource_dir.error());

  const AppPaths paths{*app_data_dir, *resource_dir, log::log_path_for(*app_data_dir)};
  const log::BootLog log(paths.log_path);
  // The banner is written before either thread starts, so it precedes every line they append.
  log.append(log::launch_banner(std::chrono::system_clock::now()));

  // paths is captured by value, so the detached thread keeps its own copy after setup returns.
  auto boot = platform::start_detached_thread(kBackgroundThreadStack, [handle, paths] { run_boot(handle, paths); });
  if (!boot) fatal("failed to spawn the boot thread: " + boot.error());

  auto updates = platform::start_detached_thread(
      kBackgroundThreadStack,
      update_request_thread(handle, log, update::update_dir(config.identifier, paths.app_data_dir), config));
  if (!updates) fatal("failed to spawn the update-request thread: " + updates.error());
}

}  // namespace ombrel::app
