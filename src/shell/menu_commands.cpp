/*
 * Registers the "menu" commands in the command table. Most commands first resolve their node by
 * `rid` through the resource table for the calling page, then check the node's kind before reading
 * or changing it. Each command that changes a node calls `views.changed` once it has succeeded.
 * New menus and items are built from JSON descriptions by Maker, which walks nested descriptions
 * recursively and registers each new node as a resource of the calling page. Maker closes every
 * resource it registered unless keep() is called after the whole call succeeded. Showing and
 * installing menus are left to the MenuViews callbacks; without them those commands answer with
 * not_available_text.
 */
#include "shell/menu_commands.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "shell/image.h"

namespace ombrel::shell {
namespace {

using Answer = std::expected<Json, std::string>;
using NodePtr = std::shared_ptr<MenuNode>;

// Byte cap on an item's text, checked both when an item is made and by set_text.
constexpr std::size_t kMaxText = 1024;
// Byte cap on an item id. An id must also have at least one byte, and an item made without one is
// named "item-<rid>".
constexpr std::size_t kMaxId = 256;

// Reads an optional argument. Absent or null gives an empty optional, and a value of the wrong
// JSON type gives an error naming `what`. Only bool and std::string are used here; any other T
// takes the string branch.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const Call& call, const Json& args, const char* name,
                                                          const char* what) {
  const auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::optional<T>();
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return std::optional<T>(it->get<bool>());
  } else {
    if (it->is_string()) return std::optional<T>(it->get<std::string>());
  }
  // Reached only for a present, non-null value of the wrong type, e.g. `"enabled": "yes"` where
  // true or false is expected.
  return std::unexpected(call.key + ": the argument `" + name + "` must be " + what);
}

// Makes menus and items for one page, undoing what it made when a later
// step of the same call fails.
class Maker {
 public:
  // Holds references to the call and the resource table, so a Maker must not outlive either; every
  // use here is a local inside one command handler.
  Maker(const Call& call, ResourceTable& resources) : call_(call), resources_(resources) {}
  // Not copyable, because each copy's destructor would close the same registered resources again.
  Maker(const Maker&) = delete;
  Maker& operator=(const Maker&) = delete;
  // Unless keep() was called, closes every resource id this Maker registered, so a failed call
  // leaves none of its new nodes in the page's table. The results of close are discarded.
  ~Maker() {
    if (!kept_) {
      for (ResourceId rid : made_) (void)resources_.close(page_of(call_), rid);
    }
  }
  // Called once the whole command has succeeded; after it, the destructor closes nothing.
  void keep() { kept_ = true; }

  // Builds one node from a description object at nesting `level` (1 for the top). The kind comes
  // from `kind`; without it, `items` implies Submenu, `item` implies Predefined, and otherwise
  // MenuItem. Every field is validated before the node is registered, so invalid fields never
  // reach the resource table. Children are built afterwards through add_items.
  std::expected<NodePtr, std::string> node(const Json& spec, int level) {
    if (!spec.is_object()) return fail("an item must be an object or a resource id");
    // Checked before anything is registered, so an over-deep description fails early. insert
    // checks depth again against the tree the node actually joins.
    if (level > MenuNode::kMaxDepth) return fail("menus nest at most " + std::to_string(MenuNode::kMaxDepth) + " deep");
    std::string kind_name = "MenuItem";
    if (const auto it = spec.find("kind"); it != spec.end()) {
      if (!it->is_string()) return fail("`kind` must be a string");
      kind_name = it->get<std::string>();
    } else if (spec.contains("items")) {
      kind_name = "Submenu";
    } else if (spec.contains("item")) {
      kind_name = "Predefined";
    }
    const auto kind = menu_kind_from(kind_name);
    // The echoed name is cut to 64 characters so the error message stays bounded.
    if (!kind) return fail("unknown menu kind `" + kind_name.substr(0, 64) + "`");
    auto made = std::make_shared<MenuNode>(*kind, std::string());
    MenuNode& n = *made;

    auto id = optional_arg<std::string>(call_, spec, "id", "a string");
    if (!id) return std::unexpected(id.error());
    // An empty id or one longer than kMaxId is refused; an absent or null id is filled in after
    // registration.
    if (*id && ((*id)->empty() || (*id)->size() > kMaxId)) {
      return fail("an id must have 1 to " + std::to_string(kMaxId) + " characters");
    }
    auto text = optional_arg<std::string>(call_, spec, "text", "a string");
    if (!text) return std::unexpected(text.error());
    if (*text && (*text)->size() > kMaxText) return fail("a text may have at most 1024 bytes");
    auto enabled = optional_arg<bool>(call_, spec, "enabled", "true or false");
    if (!enabled) return std::unexpected(enabled.error());
    auto checked = optional_arg<bool>(call_, spec, "checked", "true or false");
    if (!checked) return std::unexpected(checked.error());
    auto accelerator = optional_arg<std::string>(call_, spec, "accelerator", "a string");
    if (!accelerator) return std::unexpected(accelerator.error());

    // A predefined item takes its label and default accelerator from the action table first, so
    // any `text` or `accelerator` in the description below overrides them.
    if (n.menu_kind() == MenuKind::Predefined) {
      auto item = optional_arg<std::string>(call_, spec, "item", "a string");
      if (!item) return std::unexpected(item.error());
      // A missing `item` is looked up as an empty name and so reported as unknown.
      const auto action = predefined_from(item->value_or(""));
      if (!action) return fail("unknown predefined item `" + item->value_or("").substr(0, 64) + "`");
      n.action = *action;
      n.text = predefined_label(*action);
      if (const char* keys = predefined_accelerator(*action); *keys != '\0') {
        // Every key string in the action table parses. For example, "Ctrl+Shift+Z" gives control
        // and shift with key "z", so value() has a value here.
        n.accelerator = parse_accelerator(keys).value();
        n.accelerator_text = keys;
      }
    }
    if (*text) n.text = **text;
    if (*enabled) n.enabled = **enabled;
    if (*checked) n.checked = **checked;
    if (*accelerator) {
      auto parsed = parse_accelerator(**accelerator);
      if (!parsed) return fail(parsed.error());
      n.accelerator = *parsed;
      n.accelerator_text = **accelerator;
    }
    // Only Icon items take an icon; on other kinds an `icon` argument is ignored rather than
    // refused.
    if (n.menu_kind() == MenuKind::Icon && spec.contains("icon") && !spec["icon"].is_null()) {
      auto icon = image(spec);
      if (!icon) return std::unexpected(icon.error());
      n.icon = *icon;
    }

    // Registration comes only after all field checks. The rid goes into made_ at once, so a later
    // failure such as a bad child closes it again.
    auto rid = resources_.add(page_of(call_), made);
    if (!rid) return fail(rid.error());
    made_.push_back(*rid);
    n.owner = page_of(call_);
    n.rid = *rid;
    // Without an id the node is named after its rid, e.g. rid 7 gives "item-7".
    n.set_id(*id ? **id : "item-" + std::to_string(*rid));

    if (const auto it = spec.find("items"); it != spec.end()) {
      if (!n.is_container()) return fail("a " + std::string(n.kind()) + " holds no items");
      // SIZE_MAX appends, because insert clamps the position to the end.
      auto added = add_items(made, *it, SIZE_MAX, level);
      if (!added) return std::unexpected(added.error());
    }
    return made;
  }

  // Adds each of `items` (an item, or a list of them: resource ids of the
  // page's items or descriptions of new ones) at `position`.
  std::expected<void, std::string> add_items(const NodePtr& menu, const Json& items, std::size_t position, int level) {
    // A single item is wrapped as a one-entry list, so `items: 5` and `items: [5]` behave the
    // same.
    const Json list = items.is_array() ? items : Json::array({items});
    std::vector<NodePtr> inserted;
    // All of them or none: what this call inserted leaves again on a failure.
    const auto undo = [&](std::unexpected<std::string> error) {
      for (const auto& item : inserted) menu->remove(item.get());
      return error;
    };
    for (const auto& entry : list) {
      NodePtr item;
      // A number names an existing node of the page, which can then sit in several menus at once.
      // Anything else is a description of a new node.
      if (entry.is_number()) {
        // The number is wrapped in an object so rid_arg can read it under the name `item`.
        auto rid = rid_arg(call_, Json{{"item", entry}}, "item");
        if (!rid) return undo(fail("an item must be an object or a resource id"));
        auto found = resources_.get<MenuNode>(page_of(call_), *rid);
        if (!found) return undo(fail(found.error()));
        item = *found;
      } else {
        // level + 1 is the level of a child directly under `menu`.
        auto made = node(entry, level + 1);
        if (!made) return undo(std::unexpected(made.error()));
        item = *made;
      }
      if (auto ok = menu->insert(position, item); !ok) return undo(fail(ok.error()));
      inserted.push_back(item);
      // Advances so a list inserted at position p keeps its order, e.g. [a, b] at 2 lands at 2 and
      // 3. SIZE_MAX stays SIZE_MAX and keeps appending.
      if (position != SIZE_MAX) ++position;
    }
    return {};
  }

  // Resolves the `icon` argument as the rid of an Image resource of the calling page. It registers
  // nothing, so it needs no keep().
  std::expected<std::shared_ptr<Image>, std::string> image(const Json& args) {
    auto rid = rid_arg(call_, args, "icon");
    if (!rid) return std::unexpected(rid.error());
    auto icon = resources_.get<Image>(page_of(call_), *rid);
    if (!icon) return fail(icon.error());
    return *icon;
  }

  // Prefixes the command key to every error this Maker returns.
  std::unexpected<std::string> fail(const std::string& why) const { return std::unexpected(call_.key + ": " + why); }

 private:
  // References, not copies: a Maker lives only inside the handler of the call it serves.
  const Call& call_;
  ResourceTable& resources_;
  // Rids registered by this Maker, in creation order; the destructor closes them unless keep() was
  // called.
  std::vector<ResourceId> made_;
  bool kept_ = false;
};

using NodeHandler = std::function<Answer(const Call&, const Json&, const NodePtr&)>;

}  // namespace

// Only rid, id and kind are described; text and state are read through their own commands.
Json describe_menu_node(const MenuNode& node) {
  return Json{{"rid", node.rid}, {"id", node.id()}, {"kind", menu_kind_name(node.menu_kind())}};
}

void add_menu_commands(CommandTable& table, std::shared_ptr<ResourceTable> resources, MenuViews views) {
  // Calls views.changed only if the backend set one, so the commands also work without a view.
  const auto changed = [views] {
    if (views.changed) views.changed();
  };
  // A command about one of the page's menu nodes, named by `rid`.
  const auto on_node = [&table, resources](const char* name, NodeHandler handler) {
    // Resolves the node with the calling page passed to the resource table. A failed lookup
    // answers with the table's error, prefixed by the command key.
    table.add("menu", name, answer_with([resources, handler](const Call& call, const Json& args) -> Answer {
                auto rid = rid_arg(call, args);
                if (!rid) return std::unexpected(rid.error());
                auto node = resources->get<MenuNode>(page_of(call), *rid);
                if (!node) return std::unexpected(call.key + ": " + node.error());
                return handler(call, args, *node);
              }));
  };
  // Refuses commands about items on a node that cannot hold any.
  const auto container = [](const Call& call, const NodePtr& node) -> std::expected<void, std::string> {
    if (!node->is_container())
      return std::unexpected(call.key + ": a " + std::string(node->kind()) + " holds no items");
    return {};
  };

  table.add("menu", "new", answer_with([resources, changed](const Call& call, const Json& args) -> Answer {
              Maker maker(call, *resources);
              Json spec = args;
              // `kind` defaults to Menu here, so a bare description makes a top-level menu and not
              // a plain item, which node() alone would make.
              if (!spec.contains("kind")) spec["kind"] = "Menu";
              auto made = maker.node(spec, 1);
              if (!made) return std::unexpected(made.error());
              // Reached only after the whole tree was built; keep() stops the destructor from
              // closing its resources.
              maker.keep();
              return Json{{"rid", (*made)->rid}, {"id", (*made)->id()}};
            }));

  // Registers append, prepend and insert, which differ only in the starting position: prepend
  // starts at 0, append at SIZE_MAX (the end), and insert at `position`.
  const auto adder = [&](const char* name, bool at_start, bool at_position) {
    on_node(name,
            [resources, changed, container, at_start, at_position](const Call& call, const Json& args,
                                                                   const NodePtr& menu) -> Answer {
              if (auto ok = container(call, menu); !ok) return std::unexpected(ok.error());
              if (!args.contains("items")) return std::unexpected(call.key + ": the argument `items` is missing");
              std::size_t position = at_start ? 0 : SIZE_MAX;
              if (at_position) {
                const auto it = args.find("position");
                // Negative or non-integer positions are refused. A position past the end is not an
                // error, because insert clamps it to the end.
                if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
                  return std::unexpected(call.key + ": the argument `position` must be a whole number from 0");
                }
                position = static_cast<std::size_t>(it->get<std::int64_t>());
              }
              Maker maker(call, *resources);
              // menu->depth() is the level of the existing menu, so new children are built one
              // level below it.
              auto added = maker.add_items(menu, args["items"], position, menu->depth());
              if (!added) return std::unexpected(added.error());
              maker.keep();
              // changed() runs only on success. A failed call has already removed its inserts and
              // will close its new nodes when the Maker is destroyed.
              changed();
              return Json(nullptr);
            });
  };
  adder("append", false, false);
  adder("prepend", true, false);
  adder("insert", false, true);

  // Detaches the item from this menu only. The item stays a resource of the page and stays in any
  // other menu that holds it.
  on_node("remove", [resources, changed, container](const Call& call, const Json& args, const NodePtr& menu) -> Answer {
    if (auto ok = container(call, menu); !ok) return std::unexpected(ok.error());
    auto rid = rid_arg(call, args, "item");
    if (!rid) return std::unexpected(rid.error());
    auto item = resources->get<MenuNode>(page_of(call), *rid);
    if (!item) return std::unexpected(call.key + ": " + item.error());
    if (!menu->remove(item->get())) return std::unexpected(call.key + ": the item is not in this menu");
    changed();
    return Json(nullptr);
  });
  // An out-of-range position is not an error: it answers null and does not signal a change.
  on_node("remove_at", [changed, container](const Call& call, const Json& args, const NodePtr& menu) -> Answer {
    if (auto ok = container(call, menu); !ok) return std::unexpected(ok.error());
    const auto it = args.find("position");
    if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
      return std::unexpected(call.key + ": the argument `position` must be a whole number from 0");
    }
    auto removed = menu->remove_at(static_cast<std::size_t>(it->get<std::int64_t>()));
    if (!removed) return Json(nullptr);
    changed();
    return describe_menu_node(*removed);
  });
  // Lists the direct children only, in their order.
  on_node("items", [container](const Call& call, const Json&, const NodePtr& menu) -> Answer {
    if (auto ok = container(call, menu); !ok) return std::unexpected(ok.error());
    Json list = Json::array();
    for (const auto& item : menu->items()) list.push_back(describe_menu_node(*item));
    return list;
  });
  on_node("get", [container](const Call& call, const Json& args, const NodePtr& menu) -> Answer {
    if (auto ok = container(call, menu); !ok) return std::unexpected(ok.error());
    auto id = string_arg(call, args, "id");
    if (!id) return std::unexpected(id.error());
    // Searches every node below this menu, not only the direct children; MenuNode::find decides
    // which match wins.
    auto found = menu->find(*id);
    return found ? describe_menu_node(*found) : Json(nullptr);
  });

  // Item state. Menus and separators have no text or state of their own.
  const auto has_text = [](const NodePtr& n) {
    // Top-level menus and separators are refused; every other kind, submenus included, has text
    // and an enabled state.
    return n->menu_kind() != MenuKind::Menu &&
           !(n->menu_kind() == MenuKind::Predefined && n->action == PredefinedAction::Separator);
  };
  const auto refuse = [](const Call& call, const NodePtr& n) -> Answer {
    return std::unexpected(call.key + ": a " + std::string(n->kind()) + " has no such property");
  };
  on_node("text", [has_text, refuse](const Call& call, const Json&, const NodePtr& n) -> Answer {
    if (!has_text(n)) return refuse(call, n);
    return n->text;
  });
  on_node("set_text", [has_text, refuse, changed](const Call& call, const Json& args, const NodePtr& n) -> Answer {
    if (!has_text(n)) return refuse(call, n);
    auto text = string_arg(call, args, "text");
    if (!text) return std::unexpected(text.error());
    if (text->size() > kMaxText) return std::unexpected(call.key + ": a text may have at most 1024 bytes");
    n->text = *text;
    changed();
    return Json(nullptr);
  });
  on_node("is_enabled", [has_text, refuse](const Call& call, const Json&, const NodePtr& n) -> Answer {
    if (!has_text(n)) return refuse(call, n);
    return n->enabled;
  });
  on_node("set_enabled", [has_text, refuse, changed](const Call& call, const Json& args, const NodePtr& n) -> Answer {
    if (!has_text(n)) return refuse(call, n);
    const auto it = args.find("enabled");
    if (it == args.end() || !it->is_boolean())
      return std::unexpected(call.key + ": the argument `enabled` must be true or false");
    n->enabled = it->get<bool>();
    changed();
    return Json(nullptr);
  });
  // Checked state exists only on Check items.
  on_node("is_checked", [refuse](const Call& call, const Json&, const NodePtr& n) -> Answer {
    if (n->menu_kind() != MenuKind::Check) return refuse(call, n);
    return n->checked;
  });
  on_node("set_checked", [refuse, changed](const Call& call, const Json& args, const NodePtr& n) -> Answer {
    if (n->menu_kind() != MenuKind::Check) return refuse(call, n);
    const auto it = args.find("checked");
    if (it == args.end() || !it->is_boolean())
      return std::unexpected(call.key + ": the argument `checked` must be true or false");
    n->checked = it->get<bool>();
    changed();
    return Json(nullptr);
  });
  on_node("set_accelerator", [refuse, changed](const Call& call, const Json& args, const NodePtr& n) -> Answer {
    // Containers and predefined items are refused, so a predefined item keeps the accelerator it
    // got from the action table.
    if (n->is_container() || n->menu_kind() == MenuKind::Predefined) return refuse(call, n);
    auto text = optional_arg<std::string>(call, args, "accelerator", "a string or null");
    if (!text) return std::unexpected(text.error());
    // Null or absent clears both the parsed accelerator and its text.
    if (!*text) {
      n->accelerator.reset();
      n->accelerator_text.clear();
    } else {
      auto parsed = parse_accelerator(**text);
      if (!parsed) return std::unexpected(call.key + ": " + parsed.error());
      n->accelerator = *parsed;
      // The page's own spelling is kept for display next to the parsed form, e.g. "ctrl+s" stays
      // as typed while the parsed key is "s".
      n->accelerator_text = **text;
    }
    changed();
    return Json(nullptr);
  });
  on_node("set_icon", [resources, refuse, changed](const Call& call, const Json& args, const NodePtr& n) -> Answer {
    if (n->menu_kind() != MenuKind::Icon) return refuse(call, n);
    // An absent or null icon clears the node's icon.
    if (!args.contains("icon") || args["icon"].is_null()) {
      n->icon.reset();
    } else {
      // The Maker is used here only for its image lookup and registers nothing.
      Maker maker(call, *resources);
      auto icon = maker.image(args);
      if (!icon) return std::unexpected(icon.error());
      n->icon = *icon;
    }
    changed();
    return Json(nullptr);
  });

  on_node("popup", [views, container](const Call& call, const Json& args, const NodePtr& menu) -> Answer {
    if (auto ok = container(call, menu); !ok) return std::unexpected(ok.error());
    std::optional<PopupPosition> at;
    // `at` is optional. When it is given, it must be an object with numeric x and y, or the call
    // fails before the view is asked.
    if (const auto it = args.find("at"); it != args.end() && !it->is_null()) {
      const auto x = it->is_object() ? it->find("x") : it->end();
      const auto y = it->is_object() ? it->find("y") : it->end();
      if (x == it->end() || y == it->end() || !x->is_number() || !y->is_number()) {
        return std::unexpected(call.key + ": the argument `at` must be {x, y}");
      }
      at = PopupPosition{x->get<double>(), y->get<double>()};
    }
    // Arguments are checked before the view's presence, so a malformed call fails the same way
    // with or without a popup view.
    if (!views.popup) return std::unexpected(not_available_text(call.key));
    auto shown = views.popup(call, menu, at);
    if (!shown) return std::unexpected(call.key + ": " + shown.error());
    return Json(nullptr);
  });
  // One handler serves set_as_window_menu (app false) and set_as_app_menu (app true) and passes
  // `app` to views.install. Neither command calls changed().
  for (const bool app : {false, true}) {
    on_node(app ? "set_as_app_menu" : "set_as_window_menu",
            [views, container, app](const Call& call, const Json&, const NodePtr& menu) -> Answer {
              if (auto ok = container(call, menu); !ok) return std::unexpected(ok.error());
              if (!views.install) return std::unexpected(not_available_text(call.key));
              auto installed = views.install(call, menu, app);
              if (!installed) return std::unexpected(call.key + ": " + installed.error());
              return Json(nullptr);
            });
  }
  // Menus of another platform's application menu bar; this one has none.
  for (const char* name : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"}) {
    // Only the container check is made; the command then answers null and changes nothing.
    on_node(name, [container](const Call& call, const Json&, const NodePtr& menu) -> Answer {
      if (auto ok = container(call, menu); !ok) return std::unexpected(ok.error());
      return Json(nullptr);
    });
  }

  // Builds a fixed menu of Edit, View and Window submenus of predefined items through the same
  // Maker path as menu|new, so every node gets a rid and id like any other menu.
  table.add("menu", "create_default", answer_with([resources](const Call& call, const Json&) -> Answer {
              const auto item = [](const char* action) { return Json{{"kind", "Predefined"}, {"item", action}}; };
              const Json spec = {
                  {"kind", "Menu"},
                  {"items",
                   {
                       {{"kind", "Submenu"},
                        {"text", "Edit"},
                        {"items",
                         {item("Undo"), item("Redo"), item("Separator"), item("Cut"), item("Copy"), item("Paste"),
                          item("SelectAll")}}},
                       {{"kind", "Submenu"}, {"text", "View"}, {"items", {item("Reload")}}},
                       {{"kind", "Submenu"}, {"text", "Window"}, {"items", {item("Minimize")}}},
                   }},
              };
              Maker maker(call, *resources);
              auto made = maker.node(spec, 1);
              if (!made) return std::unexpected(made.error());
              maker.keep();
              return Json{{"rid", (*made)->rid}, {"id", (*made)->id()}};
            }));
}

}  // namespace ombrel::shell
