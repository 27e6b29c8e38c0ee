/*
 * Builds one GTK toplevel window around a WebKit view and routes its GTK and WebKit signals,
 * through file-local trampolines, to GtkWebWindow members. When a dispatcher is given, the
 * constructor installs a reply-capable message handler and two document-start scripts, one in the
 * bridge world and one in the main world. Script messages are forwarded to the dispatcher, stamped
 * with the page state that on_load_changed keeps. That state is committed_url_ and page_, updated
 * at each commit. Handlers that carry `this` are disconnected in on_destroyed and in the
 * destructor, so no signal reaches the object after either runs.
 */
#include "shell/gtk/gtk_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/content.h"
#include "shell/dispatcher.h"

// Embedded script sources with their byte counts; user_script copies exactly that many bytes into
// a string before handing them to WebKit.
extern const unsigned char ombrel_page_api_js[];
extern const std::size_t ombrel_page_api_js_size;
extern const unsigned char ombrel_bridge_world_js[];
extern const std::size_t ombrel_bridge_world_js_size;

namespace ombrel::shell::gtk {
namespace {

// The isolated world the bridge's own script runs in, and the name of its
// message handler there. Page scripts live in the main world and see neither.
constexpr const char* kBridgeWorld = "ombrel-bridge";
// Must match the signal detail in "script-message-with-reply-received::ombrel" used by the
// constructor, or no message is delivered.
constexpr const char* kBridgeHandler = "ombrel";

// The member takes a plain int, so the WebKit enum is cast here; the member compares it against
// the WebKit constants.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  static_cast<GtkWebWindow*>(self)->on_load_changed(static_cast<int>(event));
}

// Only notifies; returning FALSE lets GTK go on to destroy the window, which then raises
// "destroy".
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebWindow*>(self)->on_close_requested();
  return FALSE;  // never veto: the window closes
}

void on_destroy(GtkWidget*, gpointer self) { static_cast<GtkWebWindow*>(self)->on_destroyed(); }

// Returning TRUE tells WebKit the reply will be given; the member takes its own reference so the
// dispatcher may answer after this returns.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer self) {
  static_cast<GtkWebWindow*>(self)->on_script_message(message, reply);
  return TRUE;  // answered now or later
}

// No page ever gets a second window: links meant for one are opened in the
// default handler by the bridge script, and everything else is refused.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Returning FALSE leaves the decision to WebKit's default, so response decisions and non-file
// navigations proceed.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // A file dropped on the window would otherwise replace the page with it.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && g_ascii_strncasecmp(uri, "file:", 5) == 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

using UserScriptOwned = GOwned<WebKitUserScript, webkit_user_script_unref>;

// A null world injects into the main world where page scripts run; otherwise into the named
// isolated world. Both forms inject into the top frame only, at document start, with no allow or
// block lists.
UserScriptOwned user_script(const unsigned char* source, std::size_t size, const char* world) {
  const std::string text(reinterpret_cast<const char*>(source), size);
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
  return UserScriptOwned(script);
}

using ReplyOwned = GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

}  // namespace

GtkWebWindow::GtkWebWindow(const WindowSpec& spec, const WindowEnvironment& env, WindowCallbacks callbacks)
    : label_(spec.label),
      content_scheme_(env.content_scheme),
      trace_(env.trace),
      callbacks_(std::move(callbacks)),
      dispatcher_(env.dispatcher),
      developer_tools_(env.developer_tools) {
  // GTK owns a new toplevel; the window keeps a reference of its own so the
  // widget outlives a destroy until this object lets go.
  window_ = GRef<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = GTK_WINDOW(window_.get());
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  // Hints are set only when either minimum is positive; with min_width 400 and min_height 0, the
  // height minimum becomes 0.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  // Created before the web view because the view receives it as a construction property.
  content_manager_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Without a dispatcher no handler and no script is installed, so the page gets no bridge at all.
  if (dispatcher_ != nullptr) {
    WebKitUserContentManager* manager = content_manager_.get();
    // Registered inside the bridge world, so only script running there can post to it; the
    // main-world page script cannot reach it directly.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
    g_signal_connect(manager, "script-message-with-reply-received::ombrel", G_CALLBACK(gtk::on_script_message), this);
    auto world_script = user_script(ombrel_bridge_world_js, ombrel_bridge_world_js_size, kBridgeWorld);
    auto page_script = user_script(ombrel_page_api_js, ombrel_page_api_js_size, nullptr);
    webkit_user_content_manager_add_script(manager, world_script.get());
    webkit_user_content_manager_add_script(manager, page_script.get());
  }

  // The view starts unowned and is sunk by the box it is packed into; web_view_ is a plain pointer
  // that on_destroyed clears.
  web_view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", env.web_context, "user-content-manager",
                                      content_manager_.get(), nullptr));
  if (developer_tools_) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web_view_)), TRUE);
  }
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box_), web_view_, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box_);
  // Only handlers given `this` as data are removed by the disconnect-by-data calls; on_create and
  // on_decide_policy use no object and stay connected.
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(gtk::on_load_changed), this);
  g_signal_connect(web_view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view_), resolve_content_url(content_scheme_, spec.url).c_str());
  gtk_widget_show_all(window_.get());
  gtk_window_present(window);
}

// Disconnecting before gtk_widget_destroy keeps the "destroy" it emits from calling on_destroyed
// on an object being torn down.
GtkWebWindow::~GtkWebWindow() {
  if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  if (web_view_ != nullptr) g_signal_handlers_disconnect_by_data(web_view_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    gtk_widget_destroy(window_.get());
  }
}

GtkWindow* GtkWebWindow::gtk_window() const { return window_ ? GTK_WINDOW(window_.get()) : nullptr; }

// Null once on_destroyed has run, since the view dies with the window.
WebKitWebView* GtkWebWindow::web_view() const { return web_view_ != nullptr ? WEBKIT_WEB_VIEW(web_view_) : nullptr; }

// Fails only after the window has been destroyed; the URL goes through resolve_content_url as in
// the constructor.
std::expected<void, std::string> GtkWebWindow::navigate(const std::string& url) {
  if (web_view_ == nullptr) return std::unexpected(std::string("the window has no web view"));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view_), resolve_content_url(content_scheme_, url).c_str());
  return {};
}

std::expected<void, std::string> GtkWebWindow::show() {
  if (!window_) return std::unexpected(std::string("the window is gone"));
  gtk_widget_show_all(window_.get());
  return {};
}

std::expected<void, std::string> GtkWebWindow::set_focus() {
  if (!window_) return std::unexpected(std::string("the window is gone"));
  gtk_window_present(GTK_WINDOW(window_.get()));
  return {};
}

// The accelerator group is swapped even when `bar` is already shown; MenuBar::rebuild relies on
// this to install a fresh group while keeping the same bar.
void GtkWebWindow::set_menu_bar(GtkWidget* bar, GtkAccelGroup* accelerators) {
  // A window being destroyed takes its children with it.
  if (!window_ || web_view_ == nullptr) return;
  if (accelerators_) gtk_window_remove_accel_group(GTK_WINDOW(window_.get()), accelerators_.get());
  accelerators_ = GRef<GtkAccelGroup>::retain(accelerators);
  if (accelerators_) gtk_window_add_accel_group(GTK_WINDOW(window_.get()), accelerators_.get());
  if (menu_bar_.get() == bar) return;
  // Removing the bar from the box drops the box's reference; menu_bar_ still holds one until it is
  // reassigned.
  if (menu_bar_) gtk_container_remove(GTK_CONTAINER(box_), menu_bar_.get());
  menu_bar_ = GRef<GtkWidget>::retain(bar);
  if (bar != nullptr) {
    // Packed at the start, while the view was packed at the end, so the bar sits above the view.
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
  }
}

void GtkWebWindow::on_close_requested() {
  if (callbacks_.close_requested) callbacks_.close_requested(label_);
}

// Clears web_view_ so every member that checks it becomes a no-op after the window is gone, then
// tells the owner.
void GtkWebWindow::on_destroyed() {
  if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  if (web_view_ != nullptr) g_signal_handlers_disconnect_by_data(web_view_, this);
  web_view_ = nullptr;
  if (callbacks_.destroyed) callbacks_.destroyed(label_);
}

void GtkWebWindow::on_load_changed(int event) {
  if (web_view_ == nullptr) return;
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(web_view_));
  if (event == WEBKIT_LOAD_COMMITTED) {
    // At this moment the view's address is the committed document's; later
    // it may already name the next navigation.
    committed_url_ = uri != nullptr ? uri : "";
    // Post-increment: the callback gets the number of the document just left. The first commit
    // reports page 0 and sets page_ to 1, so calls from the new document carry page 1.
    const std::uint64_t left = page_++;
    if (callbacks_.page_left) callbacks_.page_left(label_, left);
  } else if (event == WEBKIT_LOAD_FINISHED && trace_) {
    // Reports each finished page load, for diagnosing a window that stays on
    // one page, and for the tests.
    std::fprintf(stderr, "shell: load-finished %s\n", uri != nullptr ? uri : "");
    std::fflush(stderr);
  }
}

// One answer closure owns the reply through a shared pointer. The first call answers and resets
// it, and any later call returns at the null check. The JS context is retained so the reply string
// is created in the context the message came from.
void GtkWebWindow::on_script_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  ReplyOwned owned(webkit_script_message_reply_ref(reply));
  auto context = GRef<JSCContext>::retain(jsc_value_get_context(message));
  auto answer = [owned = std::make_shared<ReplyOwned>(std::move(owned)),
                 context](std::expected<Json, std::string> result) {
    if (!*owned) return;
    const std::string text = reply_text(result);
    auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(owned->get(), value.get());
    owned->reset();
  };
  // Without a dispatcher, or for a non-string message, the call is answered at once with an error.
  if (dispatcher_ == nullptr || !jsc_value_is_string(message)) {
    return answer(std::unexpected(std::string("the call is malformed")));
  }
  GCharOwned envelope(jsc_value_to_string(message));
  // The page is judged by the committed URL and page number recorded at the last commit, not by
  // the view's current address; reported_url stays empty here.
  Caller caller{.window_label = label_,
                .webview_label = label_,
                .committed_url = committed_url_,
                .reported_url = {},
                .reported_top = false,
                .page = page_};
  dispatcher_->dispatch(std::move(caller), envelope.get(), std::move(answer));
}

// Json(message) builds a JSON string value, so the listener receives the text itself: {"a":1}
// becomes __ombrelDeliver("{\"a\":1}"). Invalid UTF-8 is replaced rather than thrown, and
// non-ASCII is escaped; the guard makes the call a no-op before the bridge script has defined the
// function.
void GtkWebWindow::deliver_event(const std::string& message) {
  if (web_view_ == nullptr) return;
  // The message is JSON, and JSON text is a valid script expression.
  const std::string script = "globalThis.__ombrelDeliver && globalThis.__ombrelDeliver(" +
                             Json(message).dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
  // Run in the bridge world, not the main world, with no completion callback.
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(web_view_), script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

// inspector_shown_ changes only through this method; it is not read back from the inspector.
std::expected<void, std::string> GtkWebWindow::toggle_developer_tools() {
  if (!developer_tools_) return std::unexpected(std::string("developer tools are disabled in this build"));
  if (web_view_ == nullptr) return std::unexpected(std::string("the window has no web view"));
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(web_view_));
  if (inspector_shown_) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  inspector_shown_ = !inspector_shown_;
  return {};
}

}  // namespace ombrel::shell::gtk
