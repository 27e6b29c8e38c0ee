#pragma once
// The boot thread: prepares the database, starts the server and hands the
// window over to it, or shows the error page.

#include <expected>
#include <string>

#include "app/app_paths.h"
#include "server/server_child.h"
#include "server/server_process.h"
#include "shell/shell.h"

namespace ombrel::app {

// The boot steps in order; the first error text ends the sequence. The server
// child is registered with `owner` from its launch.
std::expected<server::ServerChild, std::string> boot_sequence(const AppPaths& paths, server::ServerProcess& owner);

// The boot thread's body.
void run_boot(shell::AppHandle app, AppPaths paths);

}  // namespace ombrel::app
