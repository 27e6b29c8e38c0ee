#include "app/update_wiring.h"

#include "app/error_page.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "server/server_process.h"
#include "update/watch_update_requests.h"

namespace ombrel::app {
namespace {

// How long the pre-exit clean-up waits for the server to be gone, so the
// installer can replace its files.
constexpr std::chrono::milliseconds kServerStopWait{5000};

update::InstallMode install_mode(const std::string& text) {
  if (text == "basicUi") return update::InstallMode::BasicUi;
  if (text == "quiet") return update::InstallMode::Quiet;
  return update::InstallMode::Passive;
}

}  // namespace

update::WatcherSettings watcher_settings(const config::AppConfig& config, shell::AppHandle app) {
  update::WatcherSettings settings;
  settings.update_server_origin = std::string(config.build.update_server_origin);
  settings.release_repository = std::string(config.build.release_repository);

  update::UpdaterSettings& updater = settings.updater.settings;
  updater.pubkey = config.updater.pubkey;
  updater.install_mode = install_mode(config.updater.windows_install_mode);
  updater.transport.ca_bundle = std::string(config.build.update_ca_bundle);
  updater.product_name = config.product_name;
  updater.running_version = config.version;
  updater.running_args = platform::process_arguments();
  updater.target = "linux";
  updater.arch = "x86_64";
  if (!config.build.packaging_mark.empty()) updater.packaging_mark = std::string(config.build.packaging_mark);

  // Whatever server child exists, handed off, still starting or given up, must
  // be gone before the installer replaces its files.
  updater.pre_exit_cleanup = [app = std::move(app)] {
    if (auto servers = app.state<server::ServerProcess>()) servers->terminate_all(kServerStopWait);
  };
  return settings;
}

std::function<void()> update_request_thread(shell::AppHandle app, log::BootLog log, std::filesystem::path update_dir,
                                            const config::AppConfig& config) {
  update::WatcherSettings settings = watcher_settings(config, app);
  // The installer did not start and the server may be gone: the window says so.
  settings.on_install_failed = [app, log_text = platform::path_text(log.path())](const std::string& reason) {
    (void)app.run_on_main_thread([app, reason, log_text] {
      if (shell::App* a = app.app()) show_error_page(*a, reason, log_text);
    });
  };
  return [log = std::move(log), update_dir = std::move(update_dir), settings = std::move(settings)] {
    update::watch_update_requests(log, update_dir, settings);
  };
}

}  // namespace ombrel::app
