#pragma once

#include "config/build_settings.h"

namespace ombrel::app {

// Assembles the window application for this executable's build settings and
// runs its event loop. Never returns.
[[noreturn]] void run(const config::BuildSettings& build);

}  // namespace ombrel::app
