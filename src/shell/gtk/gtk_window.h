#pragma once
// One top-level GTK window holding one WebKit web view.

#include <cstdint>
#include <functional>
#include <string>

#include "shell/gtk/g_owned.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace ombrel::shell {
class Dispatcher;
}

namespace ombrel::shell::gtk {

struct WindowCallbacks {
  std::function<void(const std::string& label)> close_requested;
  std::function<void(const std::string& label)> destroyed;
  // The document `page` of the window is gone: the web view committed another.
  std::function<void(const std::string& label, std::uint64_t page)> page_left;
};

// What every window of one application shares.
struct WindowEnvironment {
  WebKitWebContext* web_context = nullptr;
  std::string content_scheme;
  bool trace = false;                      // report finished page loads on standard error
  const Dispatcher* dispatcher = nullptr;  // the page bridge; outlives every window
  bool developer_tools = false;
};

class GtkWebWindow final : public Window {
 public:
  // Creates and shows the window.
  GtkWebWindow(const WindowSpec& spec, const WindowEnvironment& env, WindowCallbacks callbacks);
  ~GtkWebWindow() override;
  // The GTK signals hold `this`.
  GtkWebWindow(const GtkWebWindow&) = delete;
  GtkWebWindow& operator=(const GtkWebWindow&) = delete;
  GtkWebWindow(GtkWebWindow&&) = delete;
  GtkWebWindow& operator=(GtkWebWindow&&) = delete;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> navigate(const std::string& url) override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> set_focus() override;

  // Called from the GTK signal handlers.
  void on_close_requested();
  void on_destroyed();
  void on_load_changed(int event);
  void on_script_message(JSCValue* message, WebKitScriptMessageReply* reply);
  // Hands an event message to the page's listeners.
  void deliver_event(const std::string& message);
  std::expected<void, std::string> toggle_developer_tools();

  // Puts `bar` above the web view, which keeps the rest of the window, with
  // the keys of `accelerators`; null removes the bar.
  void set_menu_bar(GtkWidget* bar, GtkAccelGroup* accelerators);
  GtkWidget* menu_bar() const { return menu_bar_.get(); }

  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

 private:
  std::string label_;
  std::string content_scheme_;
  bool trace_ = false;
  GRef<GtkWidget> window_;
  GtkWidget* box_ = nullptr;       // owned by window_: the menu bar over the web view
  GtkWidget* web_view_ = nullptr;  // owned by box_
  GRef<GtkWidget> menu_bar_;
  GRef<GtkAccelGroup> accelerators_;
  WindowCallbacks callbacks_;
  GRef<WebKitUserContentManager> content_manager_;
  const Dispatcher* dispatcher_ = nullptr;
  bool developer_tools_ = false;
  bool inspector_shown_ = false;
  // What the main frame last committed: the page every call is judged by.
  std::string committed_url_;
  std::uint64_t page_ = 0;  // counts the committed documents
};

}  // namespace ombrel::shell::gtk
