#include "app/boot.h"

#include "app/boot_log.h"
#include "app/error_page.h"
#include "app/main_window.h"
#include "config/app_config.h"
#include "data/legacy_import.h"
#include "data/migrations.h"
#include "data/seed_database.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "server/launch_server.h"
#include "server/readiness_probe.h"
#include "server/server_paths.h"
#include "server/server_process.h"

namespace ombrel::app {

std::expected<server::ServerChild, std::string> boot_sequence(const std::filesystem::path& app_data_dir,
                                                              const std::filesystem::path& log_path,
                                                              const std::filesystem::path& resource_dir) {
  auto paths = server::resolve_server_paths(resource_dir, app_data_dir, log_path);
  if (!paths) return std::unexpected(paths.error());

  if (!platform::exists(paths->db_path)) {
    if (!data::import_legacy_install(paths->db_path, log_path)) {
      data::provision_seed_database(resource_dir, paths->db_path, log_path);
    }
  }

  if (auto migrated = data::run_migrations(paths->server_dir, paths->db_path, log_path); !migrated) {
    return std::unexpected(migrated.error());
  }

  auto child = server::launch_server(paths->node_bin, paths->server_js, paths->server_dir, paths->db_path, log_path);
  if (!child) return std::unexpected(child.error());

  return server::wait_for_server(std::move(*child), log_path);
}

void run_boot(shell::AppHandle app, std::filesystem::path app_data_dir, std::filesystem::path log_path,
              std::filesystem::path resource_dir) {
  auto outcome = boot_sequence(app_data_dir, log_path, resource_dir);
  if (outcome) {
    if (auto state = app.state<server::ServerProcess>()) state->store(std::move(*outcome));
    const std::string address = "http://localhost:" + std::to_string(config::kServerPort);
    (void)app.run_on_main_thread([app, address] {
      if (shell::App* a = app.app()) show_main_window(*a, address);
    });
    return;
  }
  log_line(log_path, "BOOT FAILED: " + outcome.error());
  (void)app.run_on_main_thread([app, error = outcome.error(), log_text = platform::path_text(log_path)] {
    if (shell::App* a = app.app()) show_error_page(*a, error, log_text);
  });
}

}  // namespace ombrel::app
