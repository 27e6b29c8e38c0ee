#pragma once
// The commands whose work does not depend on the window backend: "app",
// "event", "path", "resources", "image" (with the backend's decoder), the
// checks of "opener" and "shell" in front of the backend's default-handler
// launch, and a fixed answer for the groups only a backend can implement
// ("menu", "tray") where it does not.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/commands.h"
#include "shell/event_hub.h"
#include "shell/image.h"
#include "shell/resources.h"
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
  // Shared with the backend's own commands; made here when absent.
  std::shared_ptr<EventHub> events;
  std::shared_ptr<ResourceTable> resources;
  // Decodes PNG, JPEG and ICO bytes; absent: images come from pixels only.
  ImageDecoder decode_image;
};

void add_builtin_commands(CommandTable& table, const Context& context, BridgeServices services);

}  // namespace ombrel::shell
