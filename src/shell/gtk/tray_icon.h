#pragma once
// Tray icons as StatusNotifierItems on the session bus, with their menus
// exported through libdbusmenu-gtk. Creation fails with a clear error where
// no StatusNotifier host runs.

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "shell/event_hub.h"
#include "shell/gtk/menu_views.h"
#include "shell/tray_commands.h"

namespace ombrel::shell::gtk {

struct TrayDefaults {
  // The application's own icon: square, 8-bit RGBA.
  std::span<const unsigned char> icon_rgba;
  int icon_size = 0;
  std::string title;
};

MakeTray tray_maker(std::shared_ptr<GtkMenus> menus, std::shared_ptr<EventHub> events, TrayDefaults defaults);

}  // namespace ombrel::shell::gtk
