#pragma once
// One instance per user: a later start brings the running instance's main
// window to the front and ends, before it touches the database, the log or the
// server's port.

#include <memory>

#include "platform/single_instance.h"
#include "shell/shell.h"

namespace ombrel::app {

// For the first instance: its claim, to be kept for the life of the process;
// null when no claim could be made (the start goes on without one). A later
// start ends here with exit code 0 once the running instance has the request.
std::shared_ptr<platform::SingleInstance> claim_single_instance();

// From now on every later start brings the main window of `app` to the front.
void forward_later_starts(platform::SingleInstance& instance, shell::AppHandle app);

}  // namespace ombrel::app
