#pragma once
// The boot thread: prepares the database, starts the server and hands the
// window over to it, or shows the error page.

#include <expected>
#include <filesystem>
#include <string>

#include "server/server_child.h"
#include "shell/shell.h"

namespace ombrel::app {

// The boot steps in order; the first error text ends the sequence.
std::expected<server::ServerChild, std::string> boot_sequence(const std::filesystem::path& app_data_dir,
                                                              const std::filesystem::path& log_path,
                                                              const std::filesystem::path& resource_dir);

// The boot thread's body.
void run_boot(shell::AppHandle app, std::filesystem::path app_data_dir, std::filesystem::path log_path,
              std::filesystem::path resource_dir);

}  // namespace ombrel::app
