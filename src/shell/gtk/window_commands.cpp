/*
 * Registers the "window" and "webview" command handlers, each answering from the live GTK window a
 * call names. The query helper resolves the window by label, falling back to the caller's own, and
 * rejects unknown or half-built windows before handing the window to the specific lambda; flag
 * turns a GtkWindow predicate into a boolean answer. Geometry comes from GDK in logical units and
 * is multiplied by the window's or monitor's scale factor. Only internal_toggle_maximize and
 * internal_toggle_devtools change anything; the rest only read.
 */
#include "shell/gtk/window_commands.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_window.h"

namespace ombrel::shell::gtk {
namespace {

using Answer = std::expected<Json, std::string>;

// Positions and sizes are answered in physical pixels, as the pages'
// devicePixelRatio expects.
Json point(int x, int y) { return Json{{"x", x}, {"y", y}}; }
// Width and height pair, in the same physical units as point.
Json size(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// A null monitor answers JSON null. Each coordinate is multiplied by the monitor's own scale
// factor: a 1920 x 1080 logical monitor at scale 2 placed at (1920, 0) reports size 3840 x 2160
// and position (3840, 0).
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // The model may be absent, in which case the name is JSON null.
  const char* model = gdk_monitor_get_model(monitor);
  return Json{
      {"name", model != nullptr ? Json(model) : Json(nullptr)},
      {"position", point(geometry.x * scale, geometry.y * scale)},
      {"size", size(geometry.width * scale, geometry.height * scale)},
      {"workArea",
       {{"position", point(work.x * scale, work.y * scale)}, {"size", size(work.width * scale, work.height * scale)}}},
      {"scaleFactor", scale},
  };
}

// A window not yet realized has no GdkWindow and reports an empty state, so the fullscreen,
// minimized and always-on-top flags answer false for it.
GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// Dark when the application-level preference is set or the theme name ends in "-dark", such as
// "Adwaita-dark"; without default settings the answer is light.
bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  // Takes ownership of the theme string copied out by g_object_get, so it is freed on every path.
  GCharOwned owned(theme);
  return dark || (owned && g_str_has_suffix(owned.get(), "-dark"));
}

using Query = std::function<Answer(GtkWebWindow&, const Json& args)>;

}  // namespace

// The lookup is copied into every handler, so its two functions must stay callable for as long as
// the table keeps these handlers.
void add_window_commands(CommandTable& table, WindowLookup lookup) {
  // Every query names its window by `label`, or asks about the caller's.
  const auto query = [lookup](Query q) {
    // A present `label` must be a string; when absent the caller's own window is meant. A window
    // missing its GtkWindow or web view is treated the same as no window.
    return answer_with([lookup, q = std::move(q)](const Call& call, const Json& args) -> Answer {
      std::string label = call.window_label;
      if (args.contains("label")) {
        if (!args["label"].is_string()) return std::unexpected(call.key + ": the argument `label` must be a string");
        label = args["label"].get<std::string>();
      }
      GtkWebWindow* window = lookup.find(label);
      if (window == nullptr || window->gtk_window() == nullptr || window->web_view() == nullptr) {
        return std::unexpected(call.key + ": no window with label " + label);
      }
      return q(*window, args);
    });
  };
  // The handler returned by query owns f; flag itself is used only while this function registers
  // commands.
  const auto flag = [&](std::function<bool(GtkWindow*)> f) {
    return query([f = std::move(f)](GtkWebWindow& w, const Json&) -> Answer { return f(w.gtk_window()); });
  };
  // Read at each call, so a window moved to a monitor with another scale answers in its new
  // factor.
  const auto scale = [](GtkWebWindow& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())); };

  // Needs no window, so it answers even for a caller whose own window is gone.
  table.add("window", "get_all_windows",
            answer_with([lookup](const Call&, const Json&) -> Answer { return Json(lookup.labels()); }));
  table.add("window", "scale_factor", query([scale](GtkWebWindow& w, const Json&) -> Answer { return scale(w); }));
  // The client area's origin in root coordinates; an unrealized window answers (0, 0).
  table.add("window", "inner_position", query([scale](GtkWebWindow& w, const Json&) -> Answer {
              GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
              int x = 0, y = 0;
              if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
              return point(x * scale(w), y * scale(w));
            }));
  // Frame extents include the window manager's decorations, so this can differ from
  // inner_position.
  table.add("window", "outer_position", query([scale](GtkWebWindow& w, const Json&) -> Answer {
              GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
              GdkRectangle frame{};
              if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
              return point(frame.x * scale(w), frame.y * scale(w));
            }));
  // Taken from the web view's allocation, not the window's, so any other widgets in the window are
  // left out.
  table.add("window", "inner_size", query([scale](GtkWebWindow& w, const Json&) -> Answer {
              GtkAllocation a{};
              gtk_widget_get_allocation(GTK_WIDGET(w.web_view()), &a);
              return size(a.width * scale(w), a.height * scale(w));
            }));
  table.add("window", "outer_size", query([scale](GtkWebWindow& w, const Json&) -> Answer {
              GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
              GdkRectangle frame{};
              if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
              return size(frame.width * scale(w), frame.height * scale(w));
            }));
  table.add("window", "is_fullscreen",
            flag([](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }));
  table.add("window", "is_minimized",
            flag([](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
  table.add("window", "is_maximized", flag([](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; }));
  table.add("window", "is_focused", flag([](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; }));
  table.add("window", "is_decorated", flag([](GtkWindow* w) { return gtk_window_get_decorated(w) != FALSE; }));
  table.add("window", "is_resizable", flag([](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; }));
  // Answered from the window's resizable setting, while is_minimizable always answers true.
  table.add("window", "is_maximizable", flag([](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; }));
  table.add("window", "is_minimizable", flag([](GtkWindow*) { return true; }));
  table.add("window", "is_closable", flag([](GtkWindow* w) { return gtk_window_get_deletable(w) != FALSE; }));
  table.add("window", "is_visible", flag([](GtkWindow* w) { return gtk_widget_is_visible(GTK_WIDGET(w)) != FALSE; }));
  table.add("window", "is_enabled", flag([](GtkWindow* w) { return gtk_widget_is_sensitive(GTK_WIDGET(w)) != FALSE; }));
  table.add("window", "is_always_on_top",
            flag([](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0; }));
  table.add("window", "title", query([](GtkWebWindow& w, const Json&) -> Answer {
              const char* title = gtk_window_get_title(w.gtk_window());
              return std::string(title != nullptr ? title : "");
            }));
  // Depends only on the global GTK settings, not on the window named.
  table.add("window", "theme",
            query([](GtkWebWindow&, const Json&) -> Answer { return prefers_dark() ? "dark" : "light"; }));
  // The monitor GDK associates with the window, usually the one holding most of it; an unrealized
  // window answers null.
  table.add("window", "current_monitor", query([](GtkWebWindow& w, const Json&) -> Answer {
              GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
              return gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk))
                                    : Json(nullptr);
            }));
  table.add("window", "primary_monitor", query([](GtkWebWindow&, const Json&) -> Answer {
              return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default()));
            }));
  table.add("window", "available_monitors", query([](GtkWebWindow&, const Json&) -> Answer {
              GdkDisplay* display = gdk_display_get_default();
              Json list = Json::array();
              for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
              }
              return list;
            }));
  // Coordinates are read as numbers defaulting to 0 and truncated to int, so 100.7 becomes 100;
  // they go to GDK unchanged, without dividing by any scale factor.
  table.add("window", "monitor_from_point", query([](GtkWebWindow&, const Json& args) -> Answer {
              const int x = args.value("x", 0.0), y = args.value("y", 0.0);
              return monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y));
            }));
  // The pointer's root position is scaled by the asking window's factor, not by the factor of the
  // monitor under the pointer.
  table.add("window", "cursor_position", query([scale](GtkWebWindow& w, const Json&) -> Answer {
              GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
              GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
              int x = 0, y = 0;
              if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
              return point(x * scale(w), y * scale(w));
            }));
  // Identifiers of other platforms' window systems; this one has neither.
  for (const char* name : {"activity_name", "scene_identifier"}) {
    // Always fails with the call's key, so callers get an error instead of an empty value.
    table.add("window", name, answer_with([](const Call& call, const Json&) -> Answer {
                return std::unexpected(call.key + ": not available on this platform");
              }));
  }
  table.add("window", "internal_toggle_maximize", query([](GtkWebWindow& w, const Json&) -> Answer {
              GtkWindow* window = w.gtk_window();
              // A window that cannot be resized is left as it is and still answers null, as a
              // successful toggle does.
              if (!gtk_window_get_resizable(window)) return Json(nullptr);
              if (gtk_window_is_maximized(window)) {
                gtk_window_unmaximize(window);
              } else {
                gtk_window_maximize(window);
              }
              return Json(nullptr);
            }));

  // Each window holds a single web view, listed under the window's label for both fields.
  table.add("webview", "get_all_webviews", answer_with([lookup](const Call&, const Json&) -> Answer {
              Json list = Json::array();
              for (const auto& label : lookup.labels()) list.push_back({{"label", label}, {"windowLabel", label}});
              return list;
            }));
  // The allocation's x and y place the web view inside its window, not on the screen.
  table.add("webview", "webview_position", query([scale](GtkWebWindow& w, const Json&) -> Answer {
              GtkAllocation a{};
              gtk_widget_get_allocation(GTK_WIDGET(w.web_view()), &a);
              return point(a.x * scale(w), a.y * scale(w));
            }));
  table.add("webview", "webview_size", query([scale](GtkWebWindow& w, const Json&) -> Answer {
              GtkAllocation a{};
              gtk_widget_get_allocation(GTK_WIDGET(w.web_view()), &a);
              return size(a.width * scale(w), a.height * scale(w));
            }));
  table.add("webview", "internal_toggle_devtools", query([](GtkWebWindow& w, const Json&) -> Answer {
              auto toggled = w.toggle_developer_tools();
              // The inspector's own error text is passed on unchanged.
              if (!toggled) return std::unexpected(toggled.error());
              return Json(nullptr);
            }));
}

}  // namespace ombrel::shell::gtk
