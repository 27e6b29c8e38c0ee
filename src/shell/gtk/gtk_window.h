#pragma once
// One top-level GTK window holding one WebKit web view.

#include <functional>
#include <string>

#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ombrel::shell::gtk {

struct WindowCallbacks {
  std::function<void(const std::string& label)> close_requested;
  std::function<void(const std::string& label)> destroyed;
};

class GtkWebWindow final : public Window {
 public:
  // Creates and shows the window; `url` is already resolved.
  GtkWebWindow(const WindowSpec& spec, WebKitWebContext* context, WindowCallbacks callbacks);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> navigate(const std::string& url) override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> set_focus() override;

  // Called from the GTK signal handlers.
  void on_close_requested();
  void on_destroyed();

 private:
  std::string label_;
  GtkWidget* window_ = nullptr;
  GtkWidget* web_view_ = nullptr;
  WindowCallbacks callbacks_;
};

}  // namespace ombrel::shell::gtk
