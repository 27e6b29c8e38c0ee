#pragma once
// The "menu" commands over the menu tree: making menus and items, adding,
// inserting, removing and listing items, reading and changing their state.
// Showing a menu (pop-up, menu bar) is the backend's, through MenuViews.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/commands.h"
#include "shell/menu_model.h"
#include "shell/resources.h"

namespace ombrel::shell {

struct PopupPosition {
  double x = 0;  // logical pixels from the web view's top left corner
  double y = 0;
};

struct MenuViews {
  // Some menu changed: the views showing menus bring themselves up to date.
  std::function<void()> changed;
  std::function<std::expected<void, std::string>(const Call&, std::shared_ptr<MenuNode>, std::optional<PopupPosition>)>
      popup;
  // Puts the menu as a menu bar in the calling window, or (`app`) in every
  // window of the application.
  std::function<std::expected<void, std::string>(const Call&, std::shared_ptr<MenuNode>, bool app)> install;
};

void add_menu_commands(CommandTable& table, std::shared_ptr<ResourceTable> resources, MenuViews views);

// What the "items" and "get" commands answer for one item.
Json describe_menu_node(const MenuNode& node);

}  // namespace ombrel::shell
