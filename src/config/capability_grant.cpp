/*
 * Derives the pages' command permissions from one table of groups, each listing the commands
 * granted by default and those only offered. capability_grant turns each granted command into a
 * "plugin:group|command" key allowed for the main window, from local content and from remote pages
 * matching remote_page_pattern, and registers the opener's URL scope. permission_catalogue
 * describes every group for the shell: its commands, an allow and a deny permission per command, a
 * "default" set of the granted allows, and for opener an extra URL-scope permission. Both read the
 * same static table, so they agree on what is granted.
 */
#include "config/capability_grant.h"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace ombrel::config {
namespace {

using Names = std::vector<std::string_view>;

// One row per group; the split between granted and withheld alone decides which commands the pages
// may call by default.
struct GroupData {
  std::string_view group;
  Names granted;   // the group's default set, all of it granted
  Names withheld;  // offered, with allow/deny permissions, but not in the default set
};

// What the thirteen groups offer. The pages get the default sets of the core
// groups and of "opener" and "shell"; "process" and "updater" get nothing.
const std::vector<GroupData>& groups() {
  // Built on the first call and kept for the program's life; a function-local static is
  // initialised exactly once under C++ rules, even with concurrent first calls.
  static const std::vector<GroupData> data = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        kShellVersionCommand, "version"},
       {"app_hide", "app_show", "set_app_theme", "set_dock_visibility", "default_window_icon",
        "fetch_data_store_identifiers", "remove_data_store"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
        "set_webview_position", "set_webview_size", "set_webview_focus", "set_webview_zoom", "webview_print",
        "reparent", "set_webview_auto_resize", "set_webview_background_color", "clear_all_browsing_data"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"},
       {"create",
        "close",
        "destroy",
        "show",
        "hide",
        "set_focus",
        "center",
        "set_position",
        "set_size",
        "minimize",
        "unminimize",
        "maximize",
        "unmaximize",
        "toggle_maximize",
        "set_fullscreen",
        "set_title",
        "set_icon",
        "set_decorations",
        "set_shadow",
        "set_min_size",
        "set_max_size",
        "set_size_constraints",
        "set_resizable",
        "set_maximizable",
        "set_minimizable",
        "set_closable",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_skip_taskbar",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_ignore_cursor_events",
        "set_progress_bar",
        "set_badge_count",
        "set_badge_label",
        "set_overlay_icon",
        "set_effects",
        "set_content_protected",
        "set_enabled",
        "set_focusable",
        "request_user_attention",
        "start_dragging",
        "start_resize_dragging"}},
      {"opener", {"open_url", "reveal_item_in_dir"}, {"open_path"}},
      {"process", {}, {"exit", "restart"}},
      {"shell", {"open"}, {"execute", "spawn", "kill", "stdin_write"}},
      {"updater", {}, {"check", "download", "install", "download_and_install"}},
  };
  return data;
}

// The opener's URL scope: `*` is any sequence of characters.
ScopeLists opener_scope() { return ScopeLists{{"mailto:*", "tel:*", "http://*", "https://*"}, {}}; }

}  // namespace

// Every granted command gets the same two allowances for the window labelled "main", one for local
// content and one for remote pages matching remote_page_pattern(); app's "version" becomes the key
// "plugin:app|version". Withheld commands never get a key here.
CapabilityGrant capability_grant() {
  const std::vector<Allowance> allowances = {
      Allowance{.local = true, .remote_url_pattern = {}, .windows = {"main"}, .webviews = {}},
      Allowance{.local = false, .remote_url_pattern = remote_page_pattern(), .windows = {"main"}, .webviews = {}},
  };
  CapabilityGrant grant;
  for (const auto& g : groups()) {
    for (std::string_view command : g.granted) {
      std::string key = "plugin:";
      key += g.group;
      key += '|';
      key += command;
      // Keys carry the group name, so a command name found in two groups (menu and tray both list
      // set_icon) yields two keys; for a repeated key emplace would keep the first allowances.
      grant.allowed_commands.emplace(std::move(key), allowances);
    }
  }
  // The opener's URL scope is registered here globally under the group name, besides its
  // permission form in the catalogue.
  grant.global_scopes.emplace("opener", opener_scope());
  return grant;
}

// Every command of a group, granted or withheld, becomes a known command with an "allow-" and a
// "deny-" permission, and only granted ones join the group's "default" set. For shell this gives
// allow-open, deny-open, allow-execute, deny-execute and so on, with a default set holding just
// allow-open.
PermissionCatalogue permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const auto& g : groups()) {
    // operator[] creates the entry on first use; each group name appears once in the table, so
    // each entry is filled once.
    auto& entry = catalogue.groups[std::string(g.group)];
    shell::PermissionSet defaults{
        .identifier = "default", .allow_commands = {}, .deny_commands = {}, .scope = {}, .includes = {}};
    // Granted names are walked before withheld ones, which fixes the permission order; comparing
    // the list's address, not its contents, tells which list a command came from.
    for (const Names* names : {&g.granted, &g.withheld}) {
      for (std::string_view command : *names) {
        const std::string name(command);
        entry.commands.insert(name);
        entry.permissions.push_back({.identifier = "allow-" + name,
                                     .allow_commands = {name},
                                     .deny_commands = {},
                                     .scope = {},
                                     .includes = {}});
        entry.permissions.push_back(
            {.identifier = "deny-" + name, .allow_commands = {}, .deny_commands = {name}, .scope = {}, .includes = {}});
        if (names == &g.granted) defaults.includes.push_back("allow-" + name);
      }
    }
    // Only opener gets a scope permission, and it joins the default set, so opener's default
    // permissions carry the mailto, tel, http and https patterns.
    if (g.group == "opener") {
      entry.permissions.push_back({.identifier = "allow-default-urls",
                                   .allow_commands = {},
                                   .deny_commands = {},
                                   .scope = opener_scope(),
                                   .includes = {}});
      defaults.includes.push_back("allow-default-urls");
    }
    // The default set is appended after every per-command permission; groups with nothing granted,
    // such as process and updater, still get one, just empty.
    entry.permissions.push_back(std::move(defaults));
  }
  return catalogue;
}

}  // namespace ombrel::config
