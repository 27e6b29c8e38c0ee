#pragma once
// Handing addresses and files to the desktop: GIO's default-handler launch
// and the file manager's D-Bus interface.

#include <filesystem>
#include <string>

#include "shell/commands.h"

namespace ombrel::shell::gtk {

// Opens `uri` with the user's default handler for its scheme or type;
// replies null once the handler has been started, or the failure.
void open_with_default_handler(const std::string& uri, Reply reply);

// Shows `path` selected in the file manager; where no file manager answers
// on D-Bus, opens the folder that holds it instead.
void reveal_in_file_manager(const std::filesystem::path& path, Reply reply);

}  // namespace ombrel::shell::gtk
