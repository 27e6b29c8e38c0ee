#include "shell/gtk/gtk_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "shell/gtk/embedded_content.h"

namespace ombrel::shell::gtk {
namespace {

// OMBREL_SHELL_TRACE=1 reports each finished page load on standard error,
// for diagnosing a window that stays on one page, and for the tests.
bool trace_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("OMBREL_SHELL_TRACE");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
  }();
  return enabled;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || !trace_enabled()) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::fprintf(stderr, "shell: load-finished %s\n", uri != nullptr ? uri : "");
  std::fflush(stderr);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebWindow*>(self)->on_close_requested();
  return FALSE;  // never veto: the window closes
}

void on_destroy(GtkWidget*, gpointer self) { static_cast<GtkWebWindow*>(self)->on_destroyed(); }

}  // namespace

GtkWebWindow::GtkWebWindow(const WindowSpec& spec, WebKitWebContext* context, WindowCallbacks callbacks)
    : label_(spec.label), callbacks_(std::move(callbacks)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  web_view_ = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window_), web_view_);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view_), resolve_content_url(spec.url).c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

GtkWebWindow::~GtkWebWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

std::expected<void, std::string> GtkWebWindow::navigate(const std::string& url) {
  if (web_view_ == nullptr) return std::unexpected(std::string("the window has no web view"));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view_), resolve_content_url(url).c_str());
  return {};
}

std::expected<void, std::string> GtkWebWindow::show() {
  if (window_ == nullptr) return std::unexpected(std::string("the window is gone"));
  gtk_widget_show_all(window_);
  return {};
}

std::expected<void, std::string> GtkWebWindow::set_focus() {
  if (window_ == nullptr) return std::unexpected(std::string("the window is gone"));
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

void GtkWebWindow::on_close_requested() {
  if (callbacks_.close_requested) callbacks_.close_requested(label_);
}

void GtkWebWindow::on_destroyed() {
  web_view_ = nullptr;
  if (callbacks_.destroyed) callbacks_.destroyed(label_);
}

}  // namespace ombrel::shell::gtk
