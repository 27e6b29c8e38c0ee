// The GTK 3 + WebKitGTK backend of the window application.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include "shell/app_base.h"
#include "shell/backend.h"
#include "shell/builtin_commands.h"
#include "shell/dispatcher.h"
#include "shell/gtk/default_handler.h"
#include "shell/gtk/embedded_content.h"
#include "shell/gtk/g_owned.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/menu_views.h"
#include "shell/gtk/pixbuf_image.h"
#include "shell/gtk/tray_icon.h"
#include "shell/gtk/window_commands.h"

namespace ombrel::shell {
namespace gtk {
namespace {

// A variable that is unset, empty or exactly "0" is off; any other value, even "false", is on. An
// empty name is never looked up.
bool env_flag_set(const std::string& name) {
  if (name.empty()) return false;
  const char* value = std::getenv(name.c_str());
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// Runs the task once on the GTK main loop and may be called from any thread. The callback removes
// its source after one run, and the destroy notify frees the heap copy of the task.
void post_to_main_loop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The GTK backend: owns the WebKit context, the windows by label and the dispatcher built from the
// built-in, window, menu and tray commands. Other threads post work through the enqueue hook set
// in the constructor.
class GtkApp final : public AppBase {
 public:
  explicit GtkApp(BackendParts parts) : AppBase(std::move(parts)) {
    // Installed first, so posts made through the shared core reach the GTK main loop.
    core_->enqueue = post_to_main_loop;
    web_context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
    register_content_scheme(web_context_.get(), context_.content_scheme, &context_.assets,
                            &context_.content_security_policy);
    // Without both a grant and a command catalogue no dispatcher is built, and environment_
    // carries a null dispatcher.
    if (context_.bridge.grant && context_.bridge.catalogue) dispatcher_ = make_dispatcher();
    environment_ = WindowEnvironment{
        .web_context = web_context_.get(),
        .content_scheme = context_.content_scheme,
        .trace = env_flag_set(context_.trace_variable),
        .dispatcher = dispatcher_.get(),
        .developer_tools = context_.bridge.developer_tools,
    };
    const int size = context_.window_icon_size;
    // The icon is used only when the RGBA buffer holds exactly size*size*4 bytes, for example 4096
    // for a 32-pixel icon, read as 8-bit channels with alpha and rows of size*4 bytes.
    if (size > 0 && context_.window_icon_rgba.size() == static_cast<std::size_t>(size) * size * 4) {
      // The pixbuf borrows the executable's pixels, which live forever.
      auto icon = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(context_.window_icon_rgba.data(), GDK_COLORSPACE_RGB,
                                                                  TRUE, 8, size, size, size * 4, nullptr, nullptr));
      gtk_window_set_default_icon(icon.get());
    }
  }
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  Window* get_window(const std::string& label) override {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::expected<Window*, std::string> create_window(const WindowSpec& spec) override {
    // Labels are unique: a second window with the same label is refused and the first one stays.
    if (windows_.contains(spec.label)) {
      return std::unexpected("a window with label `" + spec.label + "` already exists");
    }
    WindowCallbacks callbacks{
        [this](const std::string& label) { window_event(label, WindowEventKind::CloseRequested); },
        [this](const std::string& label) { window_destroyed(label); },
        [this](const std::string& label, std::uint64_t page) {
          // Releases what the resource table holds for that page of that window.
          resources_->release_page(PageRef{label, page});
        },
    };
    // Windows are made with environment_, whose web context and dispatcher pointers belong to this
    // object.
    auto window = std::make_unique<GtkWebWindow>(spec, environment_, std::move(callbacks));
    Window* raw = window.get();
    windows_.emplace(spec.label, std::move(window));
    return raw;
  }

  [[noreturn]] void run(RunEventHandler handler) override {
    handler_ = std::move(handler);
    // A high-priority idle source runs on_ready once the loop is running, ahead of
    // default-priority idle tasks already queued.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->on_ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // gtk_main returns after gtk_main_quit, for example when the last window has been destroyed.
    gtk_main();
    finish_after_loop();
  }

 private:
  std::vector<std::string> window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
  }

  // Built once, from the constructor. The lambdas capture this and look windows up by label on
  // every call, so they also see windows created later.
  std::unique_ptr<Dispatcher> make_dispatcher() {
    CommandTable table;
    // Events addressed to a label with no window are dropped.
    events_ = std::make_shared<EventHub>([this](const std::string& label, const std::string& message) {
      if (auto it = windows_.find(label); it != windows_.end()) it->second->deliver_event(message);
    });
    add_builtin_commands(table, context_,
                         BridgeServices{
                             .deliver_event = {},  // through events_
                             .window_labels = [this] { return window_labels(); },
                             .open_uri = open_with_default_handler,
                             .reveal = reveal_in_file_manager,
                             .events = events_,
                             .resources = resources_,
                             .decode_image = decode_image,
                         });
    add_window_commands(table, WindowLookup{
                                   .find = [this](const std::string& label) -> GtkWebWindow* {
                                     const auto it = windows_.find(label);
                                     return it == windows_.end() ? nullptr : it->second.get();
                                   },
                                   .labels = [this] { return window_labels(); },
                               });
    menus_ = std::make_shared<GtkMenus>(
        resources_, events_,
        [this](const std::string& label) -> GtkWebWindow* {
          const auto it = windows_.find(label);
          return it == windows_.end() ? nullptr : it->second.get();
        },
        [this] { return window_labels(); });
    // Menus and trays share the resource table and the event hub, so their clicks reach pages as
    // events.
    add_menu_commands(table, resources_, menus_->views());
    add_tray_commands(table, resources_,
                      tray_maker(menus_, events_,
                                 TrayDefaults{.icon_rgba = context_.window_icon_rgba,
                                              .icon_size = context_.window_icon_size,
                                              .title = context_.product_name}));
    // The policy borrows the grant and catalogue through raw pointers; context_ keeps ownership of
    // them.
    AccessPolicy policy{
        .grant = context_.bridge.grant.get(),
        .catalogue = context_.bridge.catalogue.get(),
        .content_scheme = context_.content_scheme,
    };
    return std::make_unique<Dispatcher>(std::move(policy), std::move(table));
  }

  // Listeners see Destroyed first, then the window's resources are released, then the window
  // leaves the map.
  void window_destroyed(const std::string& label) {
    window_event(label, WindowEventKind::Destroyed);
    resources_->release_window(label);
    // extract keeps the window alive after it leaves the map; it is deleted on a later idle turn,
    // not inside the destroy signal that called here.
    auto node = windows_.extract(label);
    if (!node.empty()) {
      // Deleted once the destroy signal has finished with it.
      auto* window = node.mapped().release();
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer w) -> gboolean {
            delete static_cast<GtkWebWindow*>(w);
            return G_SOURCE_REMOVE;
          },
          window, nullptr);
    }
    // With no windows left, the app reports ExitRequested and quits the loop, so run goes on to
    // finish_after_loop.
    if (windows_.empty()) {
      // The last window is gone: the application exits; nothing vetoes it.
      emit(RunEvent{RunEventKind::ExitRequested, WindowEventKind::Other, {}});
      gtk_main_quit();
    }
  }

  GRef<WebKitWebContext> web_context_;
  // Declared before windows_, so it is destroyed after the windows that were given its pointer.
  std::unique_ptr<Dispatcher> dispatcher_;
  WindowEnvironment environment_;
  // Declared last: windows go before the web context they were made with.
  std::map<std::string, std::unique_ptr<GtkWebWindow>> windows_;
  // After the windows: what the pages hold is released before the windows go.
  std::shared_ptr<EventHub> events_;
  std::shared_ptr<ResourceTable> resources_ = std::make_shared<ResourceTable>();
  std::shared_ptr<GtkMenus> menus_;
};

}  // namespace
}  // namespace gtk

// Sets the program and application names before GTK starts. When no display can be opened it
// returns an error instead of aborting; gtk_init_check receives no command-line arguments.
std::expected<std::unique_ptr<App>, std::string> make_backend_app(BackendParts parts) {
  g_set_prgname(parts.context.identifier.c_str());
  g_set_application_name(parts.context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("failed to initialise GTK: cannot open display"));
  }
  return std::make_unique<gtk::GtkApp>(std::move(parts));
}

}  // namespace ombrel::shell
