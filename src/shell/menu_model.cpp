/*
 * Implements the menu model. Name tables turn page-facing kind, action and key names into enum
 * values and toolkit key names, and a parser builds accelerators from them. MenuNode keeps strong
 * pointers to its children and weak pointers to every parent, so one node may sit in several
 * menus. height walks down through children and depth walks up through parents; both memoize per
 * node, so a shared node is counted once. insert checks kind, cycles, item count and the resulting
 * depth before it links the child in both directions, and remove_at unlinks both directions again.
 */
#include "shell/menu_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <utility>

namespace ombrel::shell {
namespace {

struct KindName {
  MenuKind kind;
  const char* name;
};
// Page-facing kind names; MenuKind::Text is spelled "MenuItem". The lookup is exact and
// case-sensitive.
constexpr std::array kKindNames = {
    KindName{MenuKind::Menu, "Menu"},     KindName{MenuKind::Submenu, "Submenu"},
    KindName{MenuKind::Text, "MenuItem"}, KindName{MenuKind::Check, "Check"},
    KindName{MenuKind::Icon, "Icon"},     KindName{MenuKind::Predefined, "Predefined"},
};

struct ActionName {
  PredefinedAction action;
  const char* name;
  const char* label;
  const char* keys;
};
// For each action: the page name, the default label and the default accelerator text. An empty
// keys field means no accelerator.
constexpr std::array kActions = {
    ActionName{PredefinedAction::Separator, "Separator", "", ""},
    ActionName{PredefinedAction::Undo, "Undo", "Undo", "Ctrl+Z"},
    ActionName{PredefinedAction::Redo, "Redo", "Redo", "Ctrl+Shift+Z"},
    ActionName{PredefinedAction::Cut, "Cut", "Cut", "Ctrl+X"},
    ActionName{PredefinedAction::Copy, "Copy", "Copy", "Ctrl+C"},
    ActionName{PredefinedAction::Paste, "Paste", "Paste", "Ctrl+V"},
    ActionName{PredefinedAction::SelectAll, "SelectAll", "Select All", "Ctrl+A"},
    ActionName{PredefinedAction::Reload, "Reload", "Reload", "Ctrl+R"},
    ActionName{PredefinedAction::Minimize, "Minimize", "Minimize", "Ctrl+M"},
    // Brings the page's window back from the tray.
    ActionName{PredefinedAction::ShowWindow, "ShowWindow", "Show window", ""},
};

// Lengths must match first; each byte is then compared after tolower, so only single-byte letters
// fold.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Keys by the names pages use, as the toolkit names them.
struct KeyName {
  const char* page;
  const char* toolkit;
};
// Several page names may map to one toolkit name, e.g. "Esc" and "Escape" both give "Escape".
// Matching against the page names ignores case.
constexpr std::array kKeys = {
    KeyName{"Space", "space"},         KeyName{"Tab", "Tab"},       KeyName{"Enter", "Return"},
    KeyName{"Return", "Return"},       KeyName{"Escape", "Escape"}, KeyName{"Esc", "Escape"},
    KeyName{"Backspace", "BackSpace"}, KeyName{"Delete", "Delete"}, KeyName{"Insert", "Insert"},
    KeyName{"Home", "Home"},           KeyName{"End", "End"},       KeyName{"PageUp", "Page_Up"},
    KeyName{"PageDown", "Page_Down"},  KeyName{"Up", "Up"},         KeyName{"Down", "Down"},
    KeyName{"Left", "Left"},           KeyName{"Right", "Right"},   KeyName{"Plus", "plus"},
    KeyName{"Minus", "minus"},         KeyName{"Comma", "comma"},   KeyName{"Period", "period"},
};

}  // namespace

std::optional<MenuKind> menu_kind_from(std::string_view name) {
  for (const auto& k : kKindNames) {
    if (name == k.name) return k.kind;
  }
  return std::nullopt;
}

// Returns "" for a kind that has no entry in the table.
const char* menu_kind_name(MenuKind kind) {
  for (const auto& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

std::optional<PredefinedAction> predefined_from(std::string_view name) {
  for (const auto& a : kActions) {
    if (name == a.name) return a.action;
  }
  return std::nullopt;
}

const char* predefined_label(PredefinedAction action) {
  for (const auto& a : kActions) {
    if (a.action == action) return a.label;
  }
  return "";
}

const char* predefined_accelerator(PredefinedAction action) {
  for (const auto& a : kActions) {
    if (a.action == action) return a.keys;
  }
  return "";
}

// Splits the text on '+' into modifiers and a final key. Modifiers match one of several aliases
// per flag, ignoring case, and repeats are refused. The key is a single letter or digit
// (lowercased), "+", F1 to F24, or a named key from kKeys. Example: "CmdOrCtrl+Shift+f5" gives
// control and shift with key "F5".
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  const auto bad = [&](std::string why) {
    return std::unexpected("the accelerator `" + std::string(text.substr(0, 64)) + "` " + why);
  };
  // Empty text or text over 64 characters is refused before splitting.
  if (text.empty() || text.size() > 64) return bad("must name a key");
  Accelerator out;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    // "Ctrl++" names the plus key.
    std::size_t plus = text.find('+', start);
    // A '+' that starts a part and is also the last character is taken as the key. So "Ctrl++"
    // splits into "Ctrl" and "+", not into "Ctrl", "" and "".
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Every part but the last is a modifier and must match an alias of one flag.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto m = parts[i];
    bool* flag = nullptr;
    for (const char* name : {"Ctrl", "Control", "CmdOrCtrl", "CommandOrControl"}) {
      if (equal_ignoring_case(m, name)) flag = &out.control;
    }
    for (const char* name : {"Shift"}) {
      if (equal_ignoring_case(m, name)) flag = &out.shift;
    }
    for (const char* name : {"Alt", "Option", "AltGr"}) {
      if (equal_ignoring_case(m, name)) flag = &out.alt;
    }
    for (const char* name : {"Super", "Meta", "Cmd", "Command"}) {
      if (equal_ignoring_case(m, name)) flag = &out.super;
    }
    if (flag == nullptr) return bad("has an unknown modifier `" + std::string(m) + "`");
    // Aliases of the same flag also count as a repeat, so "Ctrl+Control+A" is refused.
    if (*flag) return bad("repeats a modifier");
    *flag = true;
  }
  const auto key = parts.back();
  // Single letters and digits are lowercased, so "Ctrl+S" and "ctrl+s" give the same key.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    out.key = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
    return out;
  }
  if (key == "+") {
    out.key = "plus";
    return out;
  }
  // An F followed by one or two digits must lie in 1 to 24. "F05" is accepted and becomes "F5";
  // "F25" falls through to the key table and is refused there.
  if (key.size() >= 2 && key.size() <= 3 && (key[0] == 'F' || key[0] == 'f') &&
      std::all_of(key.begin() + 1, key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    const int n = std::stoi(std::string(key.substr(1)));
    if (n >= 1 && n <= 24) {
      out.key = "F" + std::to_string(n);
      return out;
    }
  }
  for (const auto& k : kKeys) {
    if (equal_ignoring_case(key, k.page)) {
      out.key = k.toolkit;
      return out;
    }
  }
  return bad("names an unknown key `" + std::string(key) + "`");
}

// The human-readable kind used in error messages.
std::string_view MenuNode::kind() const {
  switch (kind_) {
    case MenuKind::Menu:
      return "menu";
    case MenuKind::Submenu:
      return "submenu";
    case MenuKind::Text:
      return "menu item";
    case MenuKind::Check:
      return "check menu item";
    case MenuKind::Icon:
      return "icon menu item";
    case MenuKind::Predefined:
      return "predefined menu item";
  }
  // Reached only for a value that none of the cases names.
  return "menu item";
}

// Items may be shared between menus, so the tree is a graph whose paths can
// multiply: every walk visits each node once.
int MenuNode::height() const {
  // Memo from node to height. A container without children has height 1, and a non-container has
  // height 0.
  std::map<const MenuNode*, int> known;
  const std::function<int(const MenuNode&)> walk = [&](const MenuNode& node) -> int {
    if (!node.is_container()) return 0;
    if (const auto it = known.find(&node); it != known.end()) return it->second;
    int deepest = 0;
    for (const auto& item : node.items_) deepest = std::max(deepest, walk(*item));
    return known[&node] = deepest + 1;
  };
  return walk(*this);
}

// Counts the containers on the longest path up through live parents, this node included. A
// top-level menu has depth 1, and a non-container adds nothing to the count.
int MenuNode::depth() const {
  std::map<const MenuNode*, int> known;
  const std::function<int(const MenuNode&)> walk = [&](const MenuNode& node) -> int {
    if (const auto it = known.find(&node); it != known.end()) return it->second;
    int deepest = 0;
    for (const auto& weak : node.parents_) {
      if (auto parent = weak.lock()) deepest = std::max(deepest, walk(*parent));
    }
    return known[&node] = deepest + (node.is_container() ? 1 : 0);
  };
  return walk(*this);
}

// Walks up through every live parent, visiting each node once, to tell whether `target` lies above
// this node.
bool MenuNode::has_ancestor(const MenuNode* target) const {
  std::set<const MenuNode*> seen;
  std::vector<const MenuNode*> next{this};
  while (!next.empty()) {
    const MenuNode* node = next.back();
    next.pop_back();
    for (const auto& weak : node->parents_) {
      auto parent = weak.lock();
      if (!parent) continue;
      if (parent.get() == target) return true;
      if (seen.insert(parent.get()).second) next.push_back(parent.get());
    }
  }
  return false;
}

// Checks in order: this node is a container, the item is non-null, the item is not a top-level
// Menu, no cycle would form, there is room for one more item, and the depth limit holds. Only then
// is the item linked in both directions.
std::expected<void, std::string> MenuNode::insert(std::size_t position, const std::shared_ptr<MenuNode>& item) {
  if (!is_container()) return std::unexpected("a " + std::string(kind()) + " holds no items");
  if (!item) return std::unexpected(std::string("no item to add"));
  if (item->menu_kind() == MenuKind::Menu) {
    return std::unexpected(std::string("a menu cannot be an item; make it a submenu"));
  }
  // Refuses the item if it is this node or one of its ancestors, since holding it would close a
  // cycle.
  if (item.get() == this || has_ancestor(item.get())) {
    return std::unexpected(std::string("a submenu cannot hold itself"));
  }
  if (items_.size() >= kMaxItems) {
    return std::unexpected("a menu holds at most " + std::to_string(kMaxItems) + " items");
  }
  // The deepest container of the item's subtree would sit depth() + height() levels down. For
  // example, a submenu at depth 2 receiving a submenu of height 2 reaches 4.
  if (depth() + item->height() > kMaxDepth) {
    return std::unexpected("menus nest at most " + std::to_string(kMaxDepth) + " deep");
  }
  // Positions past the end are clamped, so SIZE_MAX appends.
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(position, items_.size())), item);
  // The parent link is weak, so children do not keep their menus alive. Inserting the same item
  // twice into one menu adds two parent links.
  item->parents_.push_back(weak_from_this());
  return {};
}

// Removes only the first occurrence of the item.
bool MenuNode::remove(const MenuNode* item) {
  const auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& i) { return i.get() == item; });
  if (it == items_.end()) return false;
  (void)remove_at(static_cast<std::size_t>(it - items_.begin()));
  return true;
}

std::shared_ptr<MenuNode> MenuNode::remove_at(std::size_t position) {
  // An out-of-range position returns null instead of failing.
  if (position >= items_.size()) return nullptr;
  auto item = items_[position];
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  auto& parents = item->parents_;
  // Drops one weak link back to this node and leaves any links to other menus in place.
  const auto mine = std::find_if(parents.begin(), parents.end(), [&](const auto& w) { return w.lock().get() == this; });
  if (mine != parents.end()) parents.erase(mine);
  return item;
}

std::shared_ptr<MenuNode> MenuNode::find(std::string_view id) const {
  // Breadth first over the distinct nodes below this one.
  std::set<const MenuNode*> seen{this};
  std::vector<const MenuNode*> level{this};
  while (!level.empty()) {
    std::vector<const MenuNode*> below;
    for (const MenuNode* node : level) {
      for (const auto& item : node->items_) {
        // Matches are checked level by level, so a shallower item wins over a deeper one with the
        // same id.
        if (item->id() == id) return item;
        // A shared node is descended into only once, however many menus hold it.
        if (seen.insert(item.get()).second) below.push_back(item.get());
      }
    }
    level = std::move(below);
  }
  return nullptr;
}

}  // namespace ombrel::shell
