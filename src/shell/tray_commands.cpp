/*
 * Registers the page-facing "tray" commands: creating tray icons, finding and removing them by
 * their text id, and changing one icon's state. Icons, and the images and menus they show, are
 * entries of the shared ResourceTable looked up under the calling page, so a page reaches only its
 * own. Each change command copies the icon's TrayState and lets one lambda edit the copy. It hands
 * the copy to update only when the edit succeeded, so a bad argument leaves the icon as it was.
 */
#include "shell/tray_commands.h"

namespace ombrel::shell {
namespace {

using Answer = std::expected<Json, std::string>;
using TrayPtr = std::shared_ptr<TrayIcon>;

// Bytes, not characters; the error text in text_arg spells out this number.
constexpr std::size_t kMaxText = 1024;

std::expected<std::optional<std::string>, std::string> text_arg(const Call& call, const Json& args, const char* name) {
  const auto it = args.find(name);
  // Missing and null both give an empty optional rather than an error. An empty string counts as a
  // present text.
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxText) {
    return std::unexpected(call.key + ": the argument `" + name + "` must be a text of at most 1024 bytes or null");
  }
  return it->get<std::string>();
}

std::expected<bool, std::string> bool_arg(const Call& call, const Json& args, const char* name) {
  const auto it = args.find(name);
  // Unlike text_arg, a missing flag is an error; callers that treat a flag as optional test
  // contains first.
  if (it == args.end() || !it->is_boolean()) {
    return std::unexpected(call.key + ": the argument `" + name + "` must be true or false");
  }
  return it->get<bool>();
}

// A handle argument that may be null: no image or menu.
template <class T>
std::expected<std::shared_ptr<T>, std::string> optional_resource(const Call& call, const Json& args, const char* name,
                                                                 ResourceTable& resources) {
  // Missing or null gives a null pointer. A present value must be a handle this page holds with
  // type T, otherwise the table's text is passed on, e.g. "resource 7 is a image".
  if (!args.contains(name) || args[name].is_null()) return std::shared_ptr<T>();
  auto rid = rid_arg(call, args, name);
  if (!rid) return std::unexpected(rid.error());
  auto found = resources.get<T>(page_of(call), *rid);
  if (!found) return std::unexpected(call.key + ": " + found.error());
  return *found;
}

std::expected<std::shared_ptr<MenuNode>, std::string> menu_arg(const Call& call, const Json& args,
                                                               ResourceTable& resources) {
  auto menu = optional_resource<MenuNode>(call, args, "menu", resources);
  // Only Menu and Submenu nodes qualify; a null menu passes through as "no menu".
  if (menu && *menu && !(*menu)->is_container()) return std::unexpected(call.key + ": a tray's menu must be a menu");
  return menu;
}

TrayPtr find_by_id(ResourceTable& resources, const PageRef& page, const std::string& id) {
  // Walks the page's tray icons in rid order and returns the first whose state id equals `id`.
  for (const auto& [rid, tray] : resources.all<TrayIcon>(page)) {
    if (tray->state().id == id) return tray;
  }
  return nullptr;
}

}  // namespace

void add_tray_commands(CommandTable& table, std::shared_ptr<ResourceTable> resources, MakeTray make) {
  table.add("tray", "new", answer_with([resources, make](const Call& call, const Json& args) -> Answer {
              TrayState state;
              auto id = text_arg(call, args, "id");
              if (!id) return std::unexpected(id.error());
              // An explicit id must be non-empty and unused among this page's tray icons; other
              // pages may reuse it. The empty case reports the same "already" text.
              if (*id && ((*id)->empty() || find_by_id(*resources, page_of(call), **id))) {
                return std::unexpected(call.key + ": the page has a tray icon with id `" + **id + "` already");
              }
              auto icon = optional_resource<Image>(call, args, "icon", *resources);
              if (!icon) return std::unexpected(icon.error());
              auto menu = menu_arg(call, args, *resources);
              if (!menu) return std::unexpected(menu.error());
              auto tooltip = text_arg(call, args, "tooltip");
              if (!tooltip) return std::unexpected(tooltip.error());
              auto title = text_arg(call, args, "title");
              if (!title) return std::unexpected(title.error());
              state.icon = *icon;
              state.menu = *menu;
              state.tooltip = *tooltip;
              state.title = *title;
              // Both spellings are read; when both are present the later one, "menuOnLeftClick",
              // wins because it is assigned last.
              for (const char* name : {"showMenuOnLeftClick", "menuOnLeftClick"}) {
                if (args.contains(name)) {
                  auto on_left = bool_arg(call, args, name);
                  if (!on_left) return std::unexpected(on_left.error());
                  state.menu_on_left_click = *on_left;
                }
              }
              // The counter is function-static, shared by every page and never reset. value_or
              // evaluates its argument before the call, so the counter also advances when the page
              // supplied its own id.
              static std::uint64_t next = 1;
              state.id = id->value_or("tray-" + std::to_string(next++));
              // If add then fails, e.g. the page already holds kMaxPerPage resources, nothing else
              // holds the made icon and it goes when this scope ends.
              auto tray = make(call, state);
              if (!tray) return std::unexpected(call.key + ": " + tray.error());
              auto rid = resources->add(page_of(call), *tray);
              if (!rid) return std::unexpected(call.key + ": " + rid.error());
              (*tray)->rid = *rid;
              return Json{{"rid", *rid}, {"id", state.id}};
            }));
  table.add("tray", "get_by_id", answer_with([resources](const Call& call, const Json& args) -> Answer {
              auto id = string_arg(call, args, "id");
              if (!id) return std::unexpected(id.error());
              auto tray = find_by_id(*resources, page_of(call), *id);
              // A missing id answers null here, while remove_by_id reports it as an error.
              if (!tray) return Json(nullptr);
              return Json{{"rid", resources->id_of(page_of(call), tray.get())}, {"id", *id}};
            }));
  table.add("tray", "remove_by_id", answer_with([resources](const Call& call, const Json& args) -> Answer {
              auto id = string_arg(call, args, "id");
              if (!id) return std::unexpected(id.error());
              auto tray = find_by_id(*resources, page_of(call), *id);
              if (!tray) return std::unexpected(call.key + ": no tray icon with id `" + *id + "`");
              (void)resources->close(page_of(call), resources->id_of(page_of(call), tray.get()));
              return Json(nullptr);
            }));

  // A change to one tray icon of the page, named by `rid`.
  using Change = std::function<std::expected<void, std::string>(const Call&, const Json&, TrayState&)>;
  // on_tray captures `table` by reference and is called only within this function. Each registered
  // command captures `resources` and `change` by value.
  const auto on_tray = [&table, resources](const char* name, Change change) {
    table.add("tray", name, answer_with([resources, change](const Call& call, const Json& args) -> Answer {
                auto rid = rid_arg(call, args);
                if (!rid) return std::unexpected(rid.error());
                auto tray = resources->get<TrayIcon>(page_of(call), *rid);
                if (!tray) return std::unexpected(call.key + ": " + tray.error());
                // The edit works on a copy; update runs only after `change` succeeds.
                TrayState state = (*tray)->state();
                if (auto changed = change(call, args, state); !changed) return std::unexpected(changed.error());
                (*tray)->update(std::move(state));
                return Json(nullptr);
              }));
  };
  const auto set_icon = [resources](const Call& call, const Json& args,
                                    TrayState& s) -> std::expected<void, std::string> {
    auto icon = optional_resource<Image>(call, args, "icon", *resources);
    if (!icon) return std::unexpected(icon.error());
    s.icon = *icon;
    return {};
  };
  on_tray("set_icon", set_icon);
  // Template icons are another platform's idea; the icon itself is used.
  on_tray("set_icon_with_as_template", set_icon);
  // Requires a boolean asTemplate but changes nothing, so the icon is not updated in any way.
  on_tray("set_icon_as_template",
          [](const Call& call, const Json& args, TrayState&) -> std::expected<void, std::string> {
            if (auto flag = bool_arg(call, args, "asTemplate"); !flag) return std::unexpected(flag.error());
            return {};
          });
  on_tray("set_menu",
          [resources](const Call& call, const Json& args, TrayState& s) -> std::expected<void, std::string> {
            auto menu = menu_arg(call, args, *resources);
            if (!menu) return std::unexpected(menu.error());
            s.menu = *menu;
            return {};
          });
  on_tray("set_tooltip", [](const Call& call, const Json& args, TrayState& s) -> std::expected<void, std::string> {
    auto text = text_arg(call, args, "tooltip");
    if (!text) return std::unexpected(text.error());
    s.tooltip = *text;
    return {};
  });
  on_tray("set_title", [](const Call& call, const Json& args, TrayState& s) -> std::expected<void, std::string> {
    auto text = text_arg(call, args, "title");
    if (!text) return std::unexpected(text.error());
    s.title = *text;
    return {};
  });
  on_tray("set_visible", [](const Call& call, const Json& args, TrayState& s) -> std::expected<void, std::string> {
    auto visible = bool_arg(call, args, "visible");
    if (!visible) return std::unexpected(visible.error());
    s.visible = *visible;
    return {};
  });
  on_tray("set_show_menu_on_left_click",
          [](const Call& call, const Json& args, TrayState& s) -> std::expected<void, std::string> {
            auto on_left = bool_arg(call, args, "onLeft");
            if (!on_left) return std::unexpected(on_left.error());
            s.menu_on_left_click = *on_left;
            return {};
          });
  // Where the host keeps files is the host's to choose: accepted, ignored.
  table.add("tray", "set_temp_dir_path", answer_with([](const Call&, const Json&) -> Answer { return Json(nullptr); }));
}

}  // namespace ombrel::shell
