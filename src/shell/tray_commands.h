#pragma once
// The "tray" commands: a page's icons in the desktop's status area, with an
// icon, a menu, a tooltip and a title. Showing them is the backend's; the
// handles, the ids and the arguments are kept here.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/commands.h"
#include "shell/image.h"
#include "shell/menu_model.h"
#include "shell/resources.h"

namespace ombrel::shell {

struct TrayState {
  std::string id;
  std::shared_ptr<Image> icon;  // null: the application's own icon
  std::shared_ptr<MenuNode> menu;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  bool visible = true;
  bool menu_on_left_click = true;
};

class TrayIcon : public Resource {
 public:
  std::string_view kind() const override { return "tray icon"; }
  virtual const TrayState& state() const = 0;
  // Shows the changed state.
  virtual void update(TrayState state) = 0;
  ResourceId rid = 0;  // named in events; set once the page's table holds the icon
};

using MakeTray = std::function<std::expected<std::shared_ptr<TrayIcon>, std::string>(const Call&, TrayState)>;

void add_tray_commands(CommandTable& table, std::shared_ptr<ResourceTable> resources, MakeTray make);

}  // namespace ombrel::shell
