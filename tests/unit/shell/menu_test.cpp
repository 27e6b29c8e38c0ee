// Menu trees as pages build them: items made inline or by handle, added,
// inserted, removed and listed; state read and changed; and what would make a
// cycle, nest too deep, mix pages or name unknown keys gets an error answer
// that leaves the tree as it was.
#include "shell/menu_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrel::shell {
namespace {

// The views only record in shown what they were asked to do, and they report success so the
// commands go on. All handlers share the one table, so a handle from one command is found by the
// next.
struct Pages {
  std::shared_ptr<ResourceTable> table = std::make_shared<ResourceTable>();
  CommandTable commands;
  std::vector<std::string> shown;  // what the views were asked to show
  Pages() {
    add_menu_commands(commands, table,
                      MenuViews{
                          .changed = [] {},
                          .popup = [this](const Call& call, std::shared_ptr<MenuNode> menu,
                                          std::optional<PopupPosition> at) -> std::expected<void, std::string> {
                            // Coordinates are cut to whole numbers; with no position the entry
                            // ends "at the pointer".
                            shown.push_back("popup " + menu->id() + " in " + call.window_label +
                                            (at ? " at " + std::to_string(int(at->x)) + "," + std::to_string(int(at->y))
                                                : std::string(" at the pointer")));
                            return {};
                          },
                          .install = [this](const Call&, std::shared_ptr<MenuNode> menu,
                                            bool app) -> std::expected<void, std::string> {
                            // app tells the two installs apart: set_as_app_menu passes true and
                            // set_as_window_menu false, as the expected entries below show.
                            shown.push_back((app ? "app menu " : "window menu ") + menu->id());
                            return {};
                          },
                      });
  }
  // Runs one menu command as the given page of window "main". The handler must answer before it
  // returns, or the result is a "no answer" error.
  std::expected<Json, std::string> call(const std::string& command, const Json& args, std::uint64_t page = 1) {
    std::optional<std::expected<Json, std::string>> answer;
    const Handler* handler = commands.find("menu", command);
    EXPECT_NE(handler, nullptr) << command;
    // A missing command fails the test and answers with an error instead of being dereferenced.
    if (handler == nullptr) return std::unexpected(std::string("no handler"));
    (*handler)(Call{"plugin:menu|" + command, "main", nullptr, page}, args,
               [&](std::expected<Json, std::string> a) { answer = std::move(a); });
    EXPECT_TRUE(answer.has_value()) << "no answer from " << command;
    return answer.value_or(std::unexpected(std::string("no answer")));
  }
  Json ok(const std::string& command, const Json& args) {
    auto answer = call(command, args);
    // The message after << is evaluated only when the expectation fails, so answer.error() is read
    // only when there is one.
    EXPECT_TRUE(answer.has_value()) << command << " " << args.dump() << ": " << answer.error();
    // A failed call gives a null Json so the test can go on and report more.
    return answer.value_or(Json());
  }
  std::string error(const std::string& command, const Json& args, std::uint64_t page = 1) {
    auto answer = call(command, args, page);
    EXPECT_FALSE(answer.has_value()) << command << " " << args.dump();
    // An unexpected success gives an empty string, which then fails the caller's comparison.
    return answer ? std::string() : answer.error();
  }
  std::vector<std::string> ids(const Json& rid) {
    std::vector<std::string> out;
    // items answers with a list of objects; only their id fields are kept, in order.
    for (const auto& item : ok("items", {{"rid", rid}})) out.push_back(item.at("id").get<std::string>());
    return out;
  }
};

// The separator is given no id and gets the generated "item-3". It keeps that id after other items
// are put in front of it.
TEST(Menu, BuildsATreeInlineAndByHandle) {
  Pages p;
  const Json menu = p.ok("new", {{"id", "context"},
                                 {"items",
                                  {{{"id", "delete"}, {"text", "Delete"}, {"accelerator", "CmdOrCtrl+Backspace"}},
                                   {{"kind", "Predefined"}, {"item", "Separator"}},
                                   {{"kind", "Check"}, {"id", "pin"}, {"text", "Pinned"}, {"checked", true}}}}});
  EXPECT_EQ(menu.at("id"), "context");
  EXPECT_EQ(p.ids(menu["rid"]), (std::vector<std::string>{"delete", "item-3", "pin"}));

  // An item made by "new" outside any menu gives a handle that can be added by rid. Here prepend
  // takes that single rid where the calls below take a list.
  const Json copy = p.ok("new", {{"kind", "MenuItem"}, {"id", "copy"}, {"text", "Copy symbol"}});
  ASSERT_TRUE(p.ok("prepend", {{"rid", menu["rid"]}, {"items", copy["rid"]}}).is_null());
  // Positions count from zero. After the prepend the list is copy, delete, item-3, pin, so
  // position 2 puts a and b before item-3.
  ASSERT_TRUE(
      p.ok("insert", {{"rid", menu["rid"]}, {"position", 2}, {"items", {{{"id", "a"}}, {{"id", "b"}}}}}).is_null());
  ASSERT_TRUE(
      p.ok("append",
           {{"rid", menu["rid"]},
            {"items", {{{"kind", "Submenu"}, {"id", "more"}, {"text", "More"}, {"items", {{{"id", "deep"}}}}}}}})
          .is_null());
  EXPECT_EQ(p.ids(menu["rid"]), (std::vector<std::string>{"copy", "delete", "a", "b", "item-3", "pin", "more"}));

  // get searches submenus too: "deep" is found inside "more".
  const Json deep = p.ok("get", {{"rid", menu["rid"]}, {"id", "deep"}});
  EXPECT_EQ(deep.at("kind"), "MenuItem");
  // An id that is nowhere in the tree answers null, not an error.
  EXPECT_TRUE(p.ok("get", {{"rid", menu["rid"]}, {"id", "nothing"}}).is_null());

  // remove_at answers with the removed item; position 2 now holds "a".
  const Json removed = p.ok("remove_at", {{"rid", menu["rid"]}, {"position", 2}});
  EXPECT_EQ(removed.at("id"), "a");
  // A position past the end answers null and changes nothing.
  EXPECT_TRUE(p.ok("remove_at", {{"rid", menu["rid"]}, {"position", 99}}).is_null());
  ASSERT_TRUE(p.ok("remove", {{"rid", menu["rid"]}, {"item", copy["rid"]}}).is_null());
  // The handle still exists after the removal, so the second removal is refused because the item
  // is not in the menu, not because the id is unknown.
  EXPECT_EQ(p.error("remove", {{"rid", menu["rid"]}, {"item", copy["rid"]}}),
            "plugin:menu|remove: the item is not in this menu");
  EXPECT_EQ(p.ids(menu["rid"]), (std::vector<std::string>{"delete", "b", "item-3", "pin", "more"}));
}

// Each kind answers only for the properties it has. A Check item has a checked state, while a
// plain MenuItem has neither that nor an icon. Only a resource of the right kind is taken as an
// icon.
TEST(Menu, ItemStateIsReadAndChanged) {
  Pages p;
  const Json check = p.ok("new", {{"kind", "Check"}, {"text", "Pinned"}});
  const Json rid = check["rid"];
  EXPECT_EQ(p.ok("text", {{"rid", rid}}), "Pinned");
  // The text is stored as given, and the angle brackets come back unchanged.
  p.ok("set_text", {{"rid", rid}, {"text", "Pin <b>me</b>"}});
  EXPECT_EQ(p.ok("text", {{"rid", rid}}), "Pin <b>me</b>");
  EXPECT_EQ(p.ok("is_checked", {{"rid", rid}}), false);
  p.ok("set_checked", {{"rid", rid}, {"checked", true}});
  EXPECT_EQ(p.ok("is_checked", {{"rid", rid}}), true);
  EXPECT_EQ(p.ok("is_enabled", {{"rid", rid}}), true);
  p.ok("set_enabled", {{"rid", rid}, {"enabled", false}});
  EXPECT_EQ(p.ok("is_enabled", {{"rid", rid}}), false);
  p.ok("set_accelerator", {{"rid", rid}, {"accelerator", "Shift+F5"}});
  // A null accelerator removes the one set just before.
  p.ok("set_accelerator", {{"rid", rid}, {"accelerator", nullptr}});

  const Json text = p.ok("new", {{"kind", "MenuItem"}, {"text", "Plain"}});
  EXPECT_EQ(p.error("is_checked", {{"rid", text["rid"]}}), "plugin:menu|is_checked: a menu item has no such property");
  EXPECT_EQ(p.error("set_icon", {{"rid", text["rid"]}, {"icon", 1}}),
            "plugin:menu|set_icon: a menu item has no such property");
  const Json icon_item = p.ok("new", {{"kind", "Icon"}, {"text", "With icon"}});
  // The icon handle is refused by its kind, since it names a menu item.
  EXPECT_EQ(p.error("set_icon", {{"rid", icon_item["rid"]}, {"icon", text["rid"]}}),
            "plugin:menu|set_icon: resource " + text["rid"].dump() + " is a menu item");
  // A null icon clears it and answers null.
  EXPECT_TRUE(p.ok("set_icon", {{"rid", icon_item["rid"]}, {"icon", nullptr}}).is_null());
}

// Every refusal below must leave the menu's items and the number of held resources as they were.
TEST(Menu, WhatWouldBreakTheTreeIsRefusedAndChangesNothing) {
  Pages p;
  const Json top = p.ok("new", {{"id", "top"}});
  const Json sub = p.ok("new", {{"kind", "Submenu"}, {"id", "sub"}, {"text", "Sub"}});
  const Json item = p.ok("new", {{"kind", "MenuItem"}, {"id", "leaf"}, {"text", "Leaf"}});
  p.ok("append", {{"rid", top["rid"]}, {"items", sub["rid"]}});

  // A chain of submenus as deep as allowed, then one more.
  Json chain = p.ok("new", {{"kind", "Submenu"}, {"text", "level"}});
  const Json bottom = chain;
  // With kMaxDepth at 8, as the messages say, the loop runs for levels 2 to 7. It adds six outer
  // submenus around the first, seven submenus in all.
  for (int level = 2; level < MenuNode::kMaxDepth; ++level) {
    const Json outer = p.ok("new", {{"kind", "Submenu"}, {"text", "level"}});
    p.ok("append", {{"rid", outer["rid"]}, {"items", chain["rid"]}});
    chain = outer;
  }
  p.ok("append", {{"rid", top["rid"]}, {"items", chain["rid"]}});  // top + 7 submenus: 8 deep
  const Json one_more = p.ok("new", {{"kind", "Submenu"}, {"text", "too deep"}});
  // bottom holds nothing, yet the append is refused. bottom already sits 8 deep below top, so
  // one_more would be a ninth level; the depth counts the menus above bottom as well as those
  // below it.
  EXPECT_EQ(p.error("append", {{"rid", bottom["rid"]}, {"items", one_more["rid"]}}),
            "plugin:menu|append: menus nest at most 8 deep");

  Json nested = Json{{"kind", "MenuItem"}, {"text", "x"}};
  // Twenty inline submenus around one item are refused in the new call itself, though each level
  // alone is well formed.
  for (int i = 0; i < 20; ++i) nested = Json{{"kind", "Submenu"}, {"text", "n"}, {"items", {nested}}};
  EXPECT_EQ(p.error("new", {{"items", {nested}}}), "plugin:menu|new: menus nest at most 8 deep");

  struct Case {
    const char* what;
    std::string command;
    Json args;
    std::string error;
  };
  // Appending top into sub would make a cycle, but top was made without a kind and is a Menu, so
  // the kind rule answers first. In the two list cases the first entry is valid and the second is
  // not. The whole call is refused, so "fine" and "ok" never appear.
  const std::vector<Case> cases = {
      {"itself",
       "append",
       {{"rid", sub["rid"]}, {"items", sub["rid"]}},
       "plugin:menu|append: a submenu cannot hold itself"},
      {"its ancestor",
       "append",
       {{"rid", sub["rid"]}, {"items", top["rid"]}},
       "plugin:menu|append: a menu cannot be an item; make it a submenu"},
      {"a menu into a menu",
       "append",
       {{"rid", sub["rid"]}, {"items", {{{"id", "fine"}}, {{"kind", "Menu"}}}}},
       "plugin:menu|append: a menu cannot be an item; make it a submenu"},
      {"into an item",
       "append",
       {{"rid", item["rid"]}, {"items", sub["rid"]}},
       "plugin:menu|append: a menu item holds no items"},
      {"an unknown key",
       "append",
       {{"rid", sub["rid"]}, {"items", {{{"id", "ok"}}, {{"accelerator", "Ctrl+Nope"}}}}},
       "plugin:menu|append: the accelerator `Ctrl+Nope` names an unknown key `Nope`"},
      {"an unknown kind", "new", {{"kind", "Window"}}, "plugin:menu|new: unknown menu kind `Window`"},
      {"an unknown action",
       "new",
       {{"kind", "Predefined"}, {"item", "Quit"}},
       "plugin:menu|new: unknown predefined item `Quit`"},
      {"not an item",
       "append",
       {{"rid", sub["rid"]}, {"items", {"text"}}},
       "plugin:menu|append: an item must be an object or a resource id"},
      {"a stale handle",
       "append",
       {{"rid", sub["rid"]}, {"items", 999}},
       "plugin:menu|append: no resource with id 999"},
      {"no items", "append", {{"rid", sub["rid"]}}, "plugin:menu|append: the argument `items` is missing"},
  };
  // Both snapshots are taken once, so each case is checked against the same state.
  const auto before = p.ids(sub["rid"]);
  const auto held = p.table->size();
  for (const auto& c : cases) {
    EXPECT_EQ(p.error(c.command, c.args), c.error) << c.what;
    EXPECT_EQ(p.ids(sub["rid"]), before) << c.what << ": the menu is as it was";
    // Inline items made while reading a refused call had entered the table; an unchanged count
    // shows they were released again.
    EXPECT_EQ(p.table->size(), held) << c.what << ": what the call made is released again";
  }
}

// Items shared between menus multiply the paths through a tree: 40 copies
// of a submenu in each of 6 levels make 40^6 paths over 7 distinct menus.
// Every walk visits each menu once, so these calls answer at once.
TEST(Menu, SharedItemsDoNotMultiplyTheWork) {
  Pages p;
  // The bottom submenu holds one leaf, and each of the six levels above holds 40 references to the
  // level below.
  Json level = p.ok("new", {{"kind", "Submenu"}, {"text", "bottom"}, {"items", {{{"id", "leaf"}}}}});
  for (int i = 0; i < 6; ++i) {
    const Json upper = p.ok("new", {{"kind", "Submenu"}, {"text", "level"}});
    // The same rid is given 40 times, so one item may sit in a menu many times.
    p.ok("append", {{"rid", upper["rid"]}, {"items", Json(std::vector<Json>(40, level["rid"]))}});
    level = upper;
  }
  // top, six levels and the bottom submenu make exactly 8 deep, the limit.
  const Json top = p.ok("new", {{"items", level["rid"]}});
  // A miss must search the whole tree, the case where 40^6 = 4,096,000,000 paths would show.
  EXPECT_TRUE(p.ok("get", {{"rid", top["rid"]}, {"id", "missing"}}).is_null());
  EXPECT_EQ(p.ok("get", {{"rid", top["rid"]}, {"id", "leaf"}}).at("kind"), "MenuItem");
  const Json extra = p.ok("new", {{"kind", "Submenu"}, {"text", "one more"}});
  EXPECT_EQ(p.error("append", {{"rid", extra["rid"]}, {"items", top["rid"]}}),
            "plugin:menu|append: a menu cannot be an item; make it a submenu");
  // level is the outermost submenu, and appending it to itself is still caught as holding itself.
  EXPECT_EQ(p.error("append", {{"rid", level["rid"]}, {"items", level["rid"]}}),
            "plugin:menu|append: a submenu cannot hold itself");
}

// Page 2 of the same window gets the unknown-id answer for reading, showing and installing. shown
// stays empty, so no view was reached.
TEST(Menu, APageCannotUseAnotherPagesMenus) {
  Pages p;
  const Json menu = p.ok("new", Json::object());
  const std::string unknown = "no resource with id " + menu["rid"].dump();
  EXPECT_EQ(p.error("items", {{"rid", menu["rid"]}}, 2), "plugin:menu|items: " + unknown);
  EXPECT_EQ(p.error("popup", {{"rid", menu["rid"]}}, 2), "plugin:menu|popup: " + unknown);
  EXPECT_EQ(p.error("set_as_window_menu", {{"rid", menu["rid"]}}, 2), "plugin:menu|set_as_window_menu: " + unknown);
  EXPECT_TRUE(p.shown.empty());
}

// The default menu holds three submenus. A separator has no text, so its text call fails and "-"
// stands for it in the list.
TEST(Menu, ViewsAndTheDefaultMenu) {
  Pages p;
  const Json menu = p.ok("create_default", Json::object());
  std::vector<std::string> titles;
  for (const auto& sub : p.ok("items", {{"rid", menu["rid"]}})) titles.push_back(p.ok("text", {{"rid", sub["rid"]}}));
  EXPECT_EQ(titles, (std::vector<std::string>{"Edit", "View", "Window"}));
  const Json edit = p.ok("items", {{"rid", menu["rid"]}})[0];
  std::vector<std::string> edits;
  for (const auto& item : p.ok("items", {{"rid", edit["rid"]}})) {
    // call is used rather than ok because the separator's failure is expected here.
    const auto text = p.call("text", {{"rid", item["rid"]}});
    edits.push_back(text ? text->get<std::string>() : "-");
  }
  EXPECT_EQ(edits, (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));

  p.ok("popup", {{"rid", menu["rid"]}});
  p.ok("popup", {{"rid", menu["rid"]}, {"at", {{"x", 10}, {"y", 20}}}});
  p.ok("set_as_window_menu", {{"rid", menu["rid"]}});
  p.ok("set_as_app_menu", {{"rid", menu["rid"]}});
  // Another platform's menu roles: accepted, nothing shown.
  p.ok("set_as_help_menu_for_nsapp", {{"rid", menu["rid"]}});
  p.ok("set_as_windows_menu_for_nsapp", {{"rid", menu["rid"]}});
  const std::string id = menu["id"];
  EXPECT_EQ(p.shown,
            (std::vector<std::string>{"popup " + id + " in main at the pointer", "popup " + id + " in main at 10,20",
                                      "window menu " + id, "app menu " + id}));
  // at needs numbers for both x and y, so a string x and a missing y are refused.
  EXPECT_EQ(p.error("popup", {{"rid", menu["rid"]}, {"at", {{"x", "left"}}}}),
            "plugin:menu|popup: the argument `at` must be {x, y}");
}

// CmdOrCtrl is read as control, and keys come back in the spelling shown: "+" after a modifier is
// the key "plus". Function keys stop at F24. A repeated or unknown modifier, a missing key or an
// empty text is refused.
TEST(Menu, AcceleratorsAreReadIntoModifiersAndAKey) {
  struct Case {
    const char* text;
    std::string key;  // empty: refused
    bool control, shift, alt, super;
  };
  const std::vector<Case> cases = {
      {"CmdOrCtrl+Shift+C", "c", true, true, false, false},
      {"Ctrl+Q", "q", true, false, false, false},
      {"Alt+F4", "F4", false, false, true, false},
      {"Super+Space", "space", false, false, false, true},
      {"Ctrl++", "plus", true, false, false, false},
      {"F24", "F24", false, false, false, false},
      {"Shift+PageDown", "Page_Down", false, true, false, false},
      {"F25", "", false, false, false, false},
      {"Ctrl+Ctrl+C", "", false, false, false, false},
      {"Hyper+C", "", false, false, false, false},
      {"Ctrl+", "", false, false, false, false},
      {"", "", false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_accelerator(c.text);
    if (c.key.empty()) {
      // continue skips the field checks, which would read a value that is not there.
      EXPECT_FALSE(parsed.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->key, c.key) << c.text;
    // The four flags are compared as one vector, so a failure shows all of them together.
    EXPECT_EQ((std::vector<bool>{parsed->control, parsed->shift, parsed->alt, parsed->super}),
              (std::vector<bool>{c.control, c.shift, c.alt, c.super}))
        << c.text;
  }
}

}  // namespace
}  // namespace ombrel::shell
