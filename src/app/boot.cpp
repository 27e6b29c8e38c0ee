/*
 * Runs the start-up sequence on the boot thread: resolves the server's paths, provisions and
 * migrates the database, checks the port, launches the server child and waits for it to answer,
 * stopping at the first error text. run_boot then either stores the ready child in the registered
 * ServerProcess and queues the main window at the server origin, or logs the failure and queues
 * the error page with the log path. Window work is only queued onto the main thread; this thread
 * never touches a window itself.
 */
#include "app/boot.h"

#include "app/error_page.h"
#include "app/main_window.h"
#include "config/identity.h"
#include "data/legacy_import.h"
#include "data/migrations.h"
#include "data/provision_database.h"
#include "log/boot_log.h"
#include "platform/path_text.h"
#include "server/launch_server.h"
#include "server/port_check.h"
#include "server/readiness_probe.h"
#include "server/server_paths.h"
#include "server/server_process.h"

namespace ombrel::app {

// Each step's failure is passed up unchanged as the sequence's error. The order matters:
// migrations need the provisioned database, and the port is checked after the database is ready
// but before the launch.
std::expected<server::ServerChild, std::string> boot_sequence(const AppPaths& app_paths, server::ServerProcess& owner) {
  const log::BootLog log(app_paths.log_path);
  auto paths = server::resolve_server_paths(app_paths.resource_dir, app_paths.app_data_dir, log);
  if (!paths) return std::unexpected(paths.error());

  // The third argument tells provisioning whether a former install under config::kFormerIdentifier
  // is found for this database path.
  data::provision_database(app_paths.resource_dir, paths->db_path,
                           data::former_install(paths->db_path, config::kIdentifier, config::kFormerIdentifier), log);

  if (auto migrated = data::run_migrations(paths->server_dir, paths->db_path, log); !migrated) {
    return std::unexpected(migrated.error());
  }

  // Whatever answers on the port before our server starts would get the window.
  if (auto free = server::check_port_free(); !free) return std::unexpected(free.error());

  // Registering with owner at launch lets an update's clean-up reach the child even while it is
  // still starting.
  auto child = server::launch_server(*paths, log, owner);
  if (!child) return std::unexpected(child.error());

  // The child moves into the readiness wait, which hands it back once the server answers or
  // returns an error text instead.
  return server::wait_for_server(std::move(*child), log);
}

void run_boot(shell::AppHandle app, AppPaths paths) {
  // The application always registers the owner; without one the launch still
  // has a local owner, and a child that boots is let go instead of stored.
  const auto registered = app.state<server::ServerProcess>();
  const auto owner = registered ? registered : std::make_shared<server::ServerProcess>();
  auto outcome = boot_sequence(paths, *owner);
  if (outcome) {
    if (registered) {
      registered->store(std::move(*outcome));
    } else {
      outcome->release();
    }
    (void)app.run_on_main_thread([app, address = config::server_origin()] {
      if (shell::App* a = app.app()) show_main_window(*a, address);
    });
    return;
  }
  // The failure is written before the page is queued, so the log the page names already holds it.
  log::BootLog(paths.log_path).log_line("BOOT FAILED: " + outcome.error());
  (void)app.run_on_main_thread([app, error = outcome.error(), log_text = platform::path_text(paths.log_path)] {
    if (shell::App* a = app.app()) show_error_page(*a, error, log_text);
  });
}

}  // namespace ombrel::app
