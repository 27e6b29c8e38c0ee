#pragma once
// Menus the pages build: a tree of nodes the page holds by handle, shared
// between the views that show it (a pop-up, a window's menu bar, the tray's
// menu). The backend renders the tree and reports activations; the rules of
// the tree (what may hold what, how deep, how many) are kept here.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/image.h"
#include "shell/resources.h"

namespace ombrel::shell {

enum class MenuKind { Menu, Submenu, Text, Check, Icon, Predefined };

// Items whose action the host performs itself.
enum class PredefinedAction { Separator, Undo, Redo, Cut, Copy, Paste, SelectAll, Reload, Minimize, ShowWindow };

std::optional<MenuKind> menu_kind_from(std::string_view name);  // "Menu", "Submenu", "MenuItem", …
const char* menu_kind_name(MenuKind kind);
std::optional<PredefinedAction> predefined_from(std::string_view name);  // "Separator", "Copy", …
const char* predefined_label(PredefinedAction action);
// The usual keys of the action ("Ctrl+C"); "" for none.
const char* predefined_accelerator(PredefinedAction action);

// A key combination such as "CmdOrCtrl+Shift+C", read into modifiers and one
// key. The key is named as the toolkit names keys ("c", "F5", "Delete").
struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;
};
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// The events a page hears when one of its menu items or tray icons is used:
// {"id", "rid"} of the item; {"id", "rid", "type", …} of the tray icon.
inline constexpr const char* kMenuEvent = "ombrel:menu";
inline constexpr const char* kTrayEvent = "ombrel:tray";

class MenuNode final : public Resource, public std::enable_shared_from_this<MenuNode> {
 public:
  // Menus may nest this deep (a menu bar, its menus and their submenus).
  static constexpr int kMaxDepth = 8;
  static constexpr std::size_t kMaxItems = 512;

  MenuNode(MenuKind kind, std::string id) : kind_(kind), id_(std::move(id)) {}
  std::string_view kind() const override;

  MenuKind menu_kind() const { return kind_; }
  const std::string& id() const { return id_; }
  void set_id(std::string id) { id_ = std::move(id); }
  bool is_container() const { return kind_ == MenuKind::Menu || kind_ == MenuKind::Submenu; }

  // Set once the page's table holds the node.
  PageRef owner;
  ResourceId rid = 0;

  std::string text;
  bool enabled = true;
  bool checked = false;                    // Check items
  std::optional<Accelerator> accelerator;  // with its text as the page gave it
  std::string accelerator_text;
  std::shared_ptr<Image> icon;  // Icon items
  PredefinedAction action = PredefinedAction::Separator;

  const std::vector<std::shared_ptr<MenuNode>>& items() const { return items_; }
  // Adds `item` at `position` (clamped to the end); refuses what would
  // make a cycle, nest deeper than kMaxDepth, put a top-level menu inside
  // another, or exceed kMaxItems.
  std::expected<void, std::string> insert(std::size_t position, const std::shared_ptr<MenuNode>& item);
  // Removes the first occurrence of `item`; false when it is not here.
  bool remove(const MenuNode* item);
  std::shared_ptr<MenuNode> remove_at(std::size_t position);
  // The first item with `id`, nearest levels first.
  std::shared_ptr<MenuNode> find(std::string_view id) const;

  // The longest chain of containers from here down, this one counted.
  int height() const;
  // The longest chain of containers from a root down to here, this one counted.
  int depth() const;

 private:
  bool has_ancestor(const MenuNode* node) const;

  MenuKind kind_;
  std::string id_;
  std::vector<std::shared_ptr<MenuNode>> items_;
  std::vector<std::weak_ptr<MenuNode>> parents_;  // one entry per occurrence
};

}  // namespace ombrel::shell
