#pragma once

#include <string>

namespace ombrel::shell {
class App;
}

namespace ombrel::app {

// Sends the window "main" to `url` and brings it to the front, or creates it
// anew when it is gone. Main thread only. Failures are not reported back.
void show_main_window(shell::App& app, const std::string& url);

// Shows the window "main" and brings it to the front, wherever it is; nothing
// when it is gone. Main thread only.
void bring_main_window_forward(shell::App& app);

}  // namespace ombrel::app
