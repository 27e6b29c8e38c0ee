#pragma once
// The "window" and "webview" commands, answered from the real GTK windows and
// monitors: read-only queries, the maximize toggle and the inspector toggle.

#include <functional>
#include <string>
#include <vector>

#include "shell/commands.h"

namespace ombrel::shell::gtk {

class GtkWebWindow;

struct WindowLookup {
  std::function<GtkWebWindow*(const std::string& label)> find;
  std::function<std::vector<std::string>()> labels;
};

void add_window_commands(CommandTable& table, WindowLookup lookup);

}  // namespace ombrel::shell::gtk
