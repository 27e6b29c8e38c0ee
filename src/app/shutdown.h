#pragma once

#include "shell/shell.h"

namespace ombrel::app {

// Terminates the handed-off server child, if any; later calls do nothing.
void stop_server(const shell::AppHandle& app);

// The run-event handler: stops the server on exit, on an exit request and on
// the close request of any window; vetoes nothing.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace ombrel::app
