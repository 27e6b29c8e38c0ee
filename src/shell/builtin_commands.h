#pragma once
// The commands whose work does not depend on the window backend: "app",
// "event", "path", "resources", the checks of "opener" and "shell" in front
// of the backend's default-handler launch, and the groups this build does
// not implement yet ("image", "menu", "tray"), which answer with a fixed text.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/commands.h"
#include "shell/shell.h"

namespace ombrel::shell {

// The shell's own version, answered by "plugin:app|shell_version".
inline constexpr const char* kShellVersion = "1.0.0";

// What the neutral commands need from the backend.
struct BridgeServices {
  // Hands an event message ({"event", "payload"} as JSON text) to the pages
  // of a window.
  std::function<void(const std::string& window_label, const std::string& message)> deliver_event;
  std::function<std::vector<std::string>()> window_labels;
  // Opens an address with the user's default handler; replies once.
  std::function<void(const std::string& uri, Reply)> open_uri;
  // Shows an existing file or folder in the file manager; replies once.
  std::function<void(const std::filesystem::path& path, Reply)> reveal;
};

void add_builtin_commands(CommandTable& table, const Context& context, BridgeServices services);

}  // namespace ombrel::shell
