/*
 * Shows a tray icon by exporting an object with the StatusNotifierItem interface on the session
 * bus, registering its path with the watcher, and serving its menu through a dbusmenu server. The
 * closure from tray_maker first checks that a session bus is configured and a host is registered,
 * then builds an SniTray; start() registers the object, builds the menu and announces the item,
 * and any failed step comes back as an error string. The host reads title, icon, tooltip and
 * status through on_property, which reads state_ on each request, so update() only swaps state_
 * and emits signals that prompt a re-read. Clicks and scrolls arrive through on_method and leave
 * as tray events for the window that made the tray.
 */
#include "shell/gtk/tray_icon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace ombrel::shell::gtk {
namespace {

// The watcher's well-known name is also its interface name: start() calls
// RegisterStatusNotifierItem on it, and host_registered reads a property of that interface.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Shared error text; session_bus appends " (no session bus)" so the two causes can be told apart.
constexpr const char* kNoHost = "no system tray is available: the desktop runs no StatusNotifier host";

// Parsed once by item_info(); start() registers the first (and only) interface of this node, and
// on_property and on_method answer the properties and methods listed here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The session bus, only where one is configured: nothing here may start one.
std::expected<GRef<GDBusConnection>, std::string> session_bus() {
  // Either a non-empty explicit bus address or a bus socket inside the runtime directory counts as
  // configured; the error_code overload of exists turns a failed lookup into false instead of an
  // exception.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  const bool configured = (address != nullptr && *address != '\0') ||
                          (runtime != nullptr && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec));
  if (!configured) return std::unexpected(std::string(kNoHost) + " (no session bus)");
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  // Any GLib error is freed here and not passed on; the caller only learns that there is no
  // session bus.
  GErrorOwned error(raw);
  if (bus == nullptr) return std::unexpected(std::string(kNoHost) + " (no session bus)");
  return GRef<GDBusConnection>::adopt(bus);
}

// Reads the watcher's IsStatusNotifierHostRegistered property with a 2000 ms timeout and no
// auto-start; a missing watcher, a timeout or a non-boolean value all give false.
bool host_registered(GDBusConnection* bus) {
  GError* raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &raw);
  GErrorOwned error(raw);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  // The "(v)" format hands out a new reference to the boxed value, released below together with
  // the reply.
  g_variant_get(reply, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// The function-local static parses the XML on the first call only, so every tray shares one node
// description for the life of the process.
GDBusNodeInfo* item_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return info;
}

// Pixels as the item's pixmaps carry them: ARGB, most significant byte first.
GVariant* pixmaps(std::span<const unsigned char> rgba, int width, int height) {
  // The list stays empty unless the buffer holds exactly width * height * 4 bytes, so a mismatched
  // icon yields no pixmap at all; a 2 x 2 icon, for example, needs 16 bytes.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (width > 0 && height > 0 && rgba.size() == static_cast<std::size_t>(width) * height * 4) {
    std::vector<unsigned char> argb(rgba.size());
    // Each pixel moves its alpha to the front: RGBA bytes (10, 20, 30, 255) become ARGB (255, 10,
    // 20, 30).
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      argb[i] = rgba[i + 3];
      argb[i + 1] = rgba[i];
      argb[i + 2] = rgba[i + 1];
      argb[i + 3] = rgba[i + 2];
    }
    // GLib copies the array into the variant, so the local argb buffer may go out of scope; "@ay"
    // takes this ready-made variant as the entry's byte array.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
  }
  return g_variant_builder_end(&list);
}

// The item object, the owner of its menu and the receiver of the host's calls.
// enable_shared_from_this lets build_menu give GtkMenus a weak pointer, so an SniTray must already
// be held by a shared_ptr when start() runs, as tray_maker ensures.
class SniTray final : public TrayIcon, public LiveMenu, public std::enable_shared_from_this<SniTray> {
 public:
  SniTray(GRef<GDBusConnection> bus, std::shared_ptr<GtkMenus> menus, std::shared_ptr<EventHub> events,
          TrayDefaults defaults, std::string window_label, TrayState state)
      : bus_(std::move(bus)),
        menus_(std::move(menus)),
        events_(std::move(events)),
        defaults_(std::move(defaults)),
        window_label_(std::move(window_label)),
        state_(std::move(state)) {
    // Counts across all trays of the process: the first takes the plain item path, later ones
    // /StatusNotifierItem/1, /2 and so on, while menus get /MenuBar/0, /MenuBar/1, keeping each
    // tray's objects apart on the one connection.
    static unsigned next = 0;
    const unsigned n = next++;
    path_ = n == 0 ? "/StatusNotifierItem" : "/StatusNotifierItem/" + std::to_string(n);
    menu_path_ = "/MenuBar/" + std::to_string(n);
  }
  ~SniTray() override {
    // registration_ stays 0 when start() failed before registering, so nothing is emitted or
    // unregistered then.
    if (registration_ != 0) {
      // Hosts that keep the entry until the application leaves the bus hide
      // a passive item.
      g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), kItemInterface, "NewStatus",
                                    g_variant_new("(s)", "Passive"), nullptr);
      g_dbus_connection_unregister_object(bus_.get(), registration_);
    }
    // Destroys the GTK menu whose structure was last handed to the menu server.
    if (gtk_menu_) gtk_widget_destroy(gtk_menu_.get());
  }
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Registers the object before announcing it, so the host can read the properties as soon as it
  // reacts, and builds the menu before the announcement so the Menu path is already served. If the
  // watcher call fails, kNoHost is returned and the object stays registered until destruction.
  std::expected<void, std::string> start() {
    // Static because GLib keeps a pointer to the vtable for the registration's life; `this` goes
    // in as user data with no free function, and the destructor's unregister ends its use.
    static const GDBusInterfaceVTable vtable = {&SniTray::on_method, &SniTray::on_property, nullptr, {}};
    GError* raw = nullptr;
    registration_ = g_dbus_connection_register_object(bus_.get(), path_.c_str(), item_info()->interfaces[0], &vtable,
                                                      this, nullptr, &raw);
    GErrorOwned error(raw);
    if (registration_ == 0) return std::unexpected(std::string("the tray icon cannot be put on the bus"));
    build_menu();
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                                                  "RegisterStatusNotifierItem", g_variant_new("(s)", path_.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &raw);
    // The same raw pointer is reused for the watcher call's error; reset frees the registration
    // error, if any, and takes the new one.
    error.reset(raw);
    if (reply == nullptr) return std::unexpected(std::string(kNoHost));
    g_variant_unref(reply);
    return {};
  }

  const TrayState& state() const override { return state_; }

  // Only a changed menu rebuilds the menu tree and only a changed visibility sends NewStatus;
  // title, icon and tooltip are not compared, so their three signals go out on every update and
  // the host re-reads them through on_property.
  void update(TrayState state) override {
    const bool menu_changed = state.menu != state_.menu;
    const bool status_changed = state.visible != state_.visible;
    state_ = std::move(state);
    if (menu_changed) build_menu();
    for (const char* signal : {"NewTitle", "NewIcon", "NewToolTip"}) {
      g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), kItemInterface, signal, nullptr, nullptr);
    }
    if (status_changed) {
      g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), kItemInterface, "NewStatus",
                                    g_variant_new("(s)", status()), nullptr);
    }
  }

  // Entry point for LiveMenu; builds again from the menu in the current state_.
  void rebuild() override { build_menu(); }

 private:
  const char* status() const { return state_.visible ? "Active" : "Passive"; }

  // One menu server for the icon's life; each rebuild hands it a new tree.
  void build_menu() {
    GtkWidget* previous = gtk_menu_ ? gtk_menu_.get() : nullptr;
    GRef<GtkWidget> kept = gtk_menu_;
    gtk_menu_.reset();
    if (!server_) server_ = GRef<DbusmenuServer>::adopt(dbusmenu_server_new(menu_path_.c_str()));
    DbusmenuMenuitem* root = nullptr;
    if (state_.menu) {
      gtk_menu_ = GRef<GtkWidget>::adopt(gtk_menu_new());
      menus_->fill(GTK_MENU_SHELL(gtk_menu_.get()), *state_.menu, nullptr);
      gtk_widget_show_all(gtk_menu_.get());
      root = dbusmenu_gtk_parse_menu_structure(gtk_menu_.get());
    } else {
      root = dbusmenu_menuitem_new();
    }
    dbusmenu_server_set_root(server_.get(), root);
    g_object_unref(root);
    if (previous != nullptr) gtk_widget_destroy(previous);
    // The tray registers with GtkMenus once, on the first build, whatever later rebuilds happen.
    if (!watched_) {
      menus_->watch(weak_from_this());
      watched_ = true;
    }
  }

  // Adds the event type and the tray's id to the payload and sends it only to the window whose
  // label the tray was created with.
  void emit(const char* type, Json extra) {
    extra["type"] = type;
    extra["id"] = state_.id;
    extra["rid"] = rid;
    events_->emit_to_window(window_label_, kTrayEvent, extra);
  }

  // Scroll carries a delta and an orientation; every other method is read as an (x, y) click, with
  // Activate as Left, SecondaryActivate as Middle and anything else, such as ContextMenu, as
  // Right. Each call gets an empty reply.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    const std::string name = method;
    if (name == "Scroll") {
      gint32 delta = 0;
      const gchar* orientation = nullptr;
      g_variant_get(parameters, "(i&s)", &delta, &orientation);
      tray->emit("Scroll", Json{{"delta", delta}, {"orientation", orientation}});
    } else {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      const char* button = name == "Activate" ? "Left" : name == "SecondaryActivate" ? "Middle" : "Right";
      tray->emit("Click", Json{{"button", button}, {"position", {{"x", x}, {"y", y}}}});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Answers from state_ at the moment of the request. Icon names are empty so the host draws
  // IconPixmap; the tooltip carries no icon, its text as title and an empty body.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    const TrayState& s = tray->state_;
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(s.id.c_str());
    if (name == "Title") return g_variant_new_string(s.title.value_or(tray->defaults_.title).c_str());
    if (name == "Status") return g_variant_new_string(tray->status());
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
    if (name == "IconPixmap") return tray->icon_pixmaps();
    if (name == "ToolTip") {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(sa(iiay)ss)", "", &none, s.tooltip.value_or("").c_str(), "");
    }
    // True only with menu_on_left_click set and a menu present, so the host opens the menu on a
    // left click instead of calling Activate.
    if (name == "ItemIsMenu") return g_variant_new_boolean(s.menu_on_left_click && s.menu != nullptr);
    if (name == "Menu") return g_variant_new_object_path(s.menu ? tray->menu_path_.c_str() : "/NO_DBUSMENU");
    // Returns null for any name not handled above.
    return nullptr;
  }

  // The state's own icon wins; otherwise the default square icon is sent, icon_size on both sides,
  // through the same RGBA-to-ARGB conversion.
  GVariant* icon_pixmaps() const {
    if (state_.icon) {
      return pixmaps(std::span<const unsigned char>(state_.icon->rgba()), state_.icon->width(), state_.icon->height());
    }
    return pixmaps(defaults_.icon_rgba, defaults_.icon_size, defaults_.icon_size);
  }

  GRef<GDBusConnection> bus_;
  std::shared_ptr<GtkMenus> menus_;
  std::shared_ptr<EventHub> events_;
  TrayDefaults defaults_;
  std::string window_label_;
  TrayState state_;
  std::string path_;
  std::string menu_path_;
  // 0 means the object is not on the bus.
  unsigned registration_ = 0;
  GRef<GtkWidget> gtk_menu_;
  GRef<DbusmenuServer> server_;
  bool watched_ = false;
};

}  // namespace

// Each created tray checks the bus and the host afresh; on a failed start the tray is dropped, and
// its destructor undoes whatever registration was made.
MakeTray tray_maker(std::shared_ptr<GtkMenus> menus, std::shared_ptr<EventHub> events, TrayDefaults defaults) {
  return [menus, events, defaults](const Call& call,
                                   TrayState state) -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    if (!host_registered(bus->get())) return std::unexpected(std::string(kNoHost));
    auto tray = std::make_shared<SniTray>(*bus, menus, events, defaults, call.window_label, std::move(state));
    if (auto started = tray->start(); !started) return std::unexpected(started.error());
    return tray;
  };
}

}  // namespace ombrel::shell::gtk
