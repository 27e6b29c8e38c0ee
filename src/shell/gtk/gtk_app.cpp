// The GTK 3 + WebKitGTK backend of the window application.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/paths.h"
#include "shell/core.h"
#include "shell/gtk/embedded_content.h"
#include "shell/gtk/gtk_window.h"
#include "shell/shell.h"

namespace ombrel::shell {

struct Builder::Parts {
  std::vector<Plugin> plugins;
  std::shared_ptr<Core> core = std::make_shared<Core>();
  SetupHook setup;
};

namespace gtk {
namespace {

class GtkApp final : public App {
 public:
  GtkApp(Context context, std::vector<Plugin> plugins, std::shared_ptr<Core> core, SetupHook setup)
      : context_(std::move(context)), plugins_(std::move(plugins)), core_(std::move(core)), setup_(std::move(setup)) {
    for (auto& plugin : plugins_) {
      if (auto it = context_.plugin_config.find(plugin.name); it != context_.plugin_config.end()) {
        plugin.config_json = it->second;
      }
    }
    core_->app = this;
    core_->enqueue = [](std::function<void()> task) {
      auto* boxed = new std::function<void()>(std::move(task));
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
          },
          boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
    web_context_ = webkit_web_context_new();
    register_content_scheme(web_context_, &context_.assets, &context_.content_security_policy);
    if (context_.window_icon_size > 0 &&
        context_.window_icon_rgba.size() ==
            static_cast<std::size_t>(context_.window_icon_size) * context_.window_icon_size * 4) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 context_.window_icon_size, context_.window_icon_size,
                                                 context_.window_icon_size * 4, nullptr, nullptr);
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }

  AppHandle handle() const override { return AppHandle(core_); }
  const std::vector<Plugin>& plugins() const override { return plugins_; }

  Window* get_window(const std::string& label) override {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::expected<Window*, std::string> create_window(const WindowSpec& spec) override {
    if (windows_.contains(spec.label)) {
      return std::unexpected("a window with label `" + spec.label + "` already exists");
    }
    WindowCallbacks callbacks{
        [this](const std::string& label) { window_event(label, WindowEventKind::CloseRequested); },
        [this](const std::string& label) { window_destroyed(label); },
    };
    auto window = std::make_unique<GtkWebWindow>(spec, web_context_, std::move(callbacks));
    Window* raw = window.get();
    windows_.emplace(spec.label, std::move(window));
    return raw;
  }

  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    auto base = platform::user_data_dir();
    if (!base) return std::unexpected(base.error());
    return *base / context_.identifier;
  }

  std::expected<std::filesystem::path, std::string> resource_dir() const override { return platform::executable_dir(); }

  [[noreturn]] void run(RunEventHandler handler) override {
    handler_ = std::move(handler);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->on_ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    finish();
  }

 private:
  void on_ready() {
    for (const auto& spec : context_.windows) {
      if (spec.create) (void)create_window(spec);
    }
    if (setup_) setup_(*this);
    emit(RunEvent{RunEventKind::Ready, WindowEventKind::Other, {}});
  }

  void emit(const RunEvent& event) {
    if (handler_) handler_(*this, event);
  }

  void window_event(const std::string& label, WindowEventKind kind) { emit({RunEventKind::WindowEvent, kind, label}); }

  void window_destroyed(const std::string& label) {
    window_event(label, WindowEventKind::Destroyed);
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
    if (windows_.empty()) {
      // The last window is gone: the application exits; nothing vetoes it.
      emit(RunEvent{RunEventKind::ExitRequested, WindowEventKind::Other, {}});
      gtk_main_quit();
    }
  }

  [[noreturn]] void finish() {
    emit(RunEvent{RunEventKind::Exit, WindowEventKind::Other, {}});
    core_->end_loop();
    std::fflush(stdout);
    std::fflush(stderr);
    // Background threads may still be running; end without running static
    // destructors under them.
    std::_Exit(0);
  }

  Context context_;
  std::vector<Plugin> plugins_;
  std::shared_ptr<Core> core_;
  SetupHook setup_;
  RunEventHandler handler_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWebWindow>> windows_;
};

}  // namespace
}  // namespace gtk

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_any(std::type_index type, std::shared_ptr<void> state) {
  parts_->core->states.insert_or_assign(type, std::move(state));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("failed to initialise GTK: cannot open display"));
  }
  return std::make_unique<gtk::GtkApp>(std::move(context), std::move(parts_->plugins), parts_->core,
                                       std::move(parts_->setup));
}

}  // namespace ombrel::shell
