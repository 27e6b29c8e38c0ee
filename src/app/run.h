#pragma once

namespace ombrel::app {

// Assembles the window application and runs its event loop. Never returns.
[[noreturn]] void run();

}  // namespace ombrel::app
