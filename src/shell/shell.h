#pragma once
// The window application the product runs in: an event loop on the main
// thread, windows with one web view each, application state looked up by
// type, a setup hook, run events, tasks posted to the main thread, the
// application's own embedded content served under a content security policy.
//
// No GTK or WebKit type appears here; the backend lives in shell/gtk/ and is
// entered through shell/backend.h.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/access.h"

namespace ombrel::shell {

// A window as the configuration declares it, or as code creates it.
struct WindowSpec {
  std::string label;
  std::string title;
  // An absolute URL, or a path of the embedded content such as "index.html".
  std::string url;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool center = false;
  bool create = true;  // created by the shell when the loop is ready
};

// One file of the embedded content.
struct Asset {
  std::string path;                       // "/index.html"
  std::string mime_type;                  // "text/html"
  std::span<const unsigned char> stored;  // bytes as held in the executable
  bool brotli = false;                    // stored as a brotli stream
};

struct AssetTable {
  std::vector<Asset> assets;
  std::vector<std::string> global_csp_hashes;
  std::vector<std::string> page_csp_hashes;
};

// What the page bridge needs beyond the window declaration.
struct BridgeSettings {
  std::shared_ptr<const CapabilityGrant> grant;
  std::shared_ptr<const PermissionCatalogue> catalogue;
  std::string app_version;
  std::string bundle_type;       // the packaging mark; empty: none
  std::string open_pattern;      // addresses the "shell" open accepts (ECMAScript); empty: open disabled
  bool developer_tools = false;  // the web inspector can be toggled
};

// Everything the shell needs from the configuration to build the application.
struct Context {
  std::string product_name;
  std::string identifier;  // names the application-data folder
  // The URI scheme the embedded content is served under
  // ("<scheme>://localhost/index.html").
  std::string content_scheme;
  // An environment variable that, set to anything but "" or "0", has every
  // window report each finished page load on standard error.
  std::string trace_variable;
  std::vector<WindowSpec> windows;
  std::string content_security_policy;  // attached to embedded content
  AssetTable assets;
  std::map<std::string, std::string> plugin_config;  // plug-in name -> its section (JSON)
  std::span<const unsigned char> window_icon_rgba;   // square, 8-bit RGBA
  int window_icon_size = 0;
  BridgeSettings bridge;
};

// A plug-in the shell knows by name, with its configuration section (JSON text).
struct Plugin {
  std::string name;
  std::string config_json;
};

enum class RunEventKind { Ready, ExitRequested, Exit, WindowEvent };
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Other };

struct RunEvent {
  RunEventKind kind;
  WindowEventKind window_event = WindowEventKind::Other;  // for WindowEvent
  std::string window_label;                               // for WindowEvent
};

class App;
struct Core;

// Parses `text` as an absolute URL as the web view will read it, normalised
// ("http://localhost:3737" becomes "http://localhost:3737/"); the error is
// the parser's reason.
std::expected<std::string, std::string> parse_window_url(std::string_view text);

// The thread-safe handle through which any thread reaches the application.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // Queues `task` for the main thread. Tasks run in the order posted. Returns
  // false, and drops the task, once the event loop has ended.
  bool run_on_main_thread(std::function<void()> task) const;

  // Managed state registered with Builder::manage; null when not registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_of(typeid(T)));
  }

  // The application itself; only valid on the main thread.
  App* app() const;

 private:
  std::shared_ptr<void> state_of(std::type_index type) const;
  std::shared_ptr<Core> core_;
};

// A window of the application. Only used on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::expected<void, std::string> navigate(const std::string& url) = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
};

using SetupHook = std::function<void(App&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

class App {
 public:
  virtual ~App() = default;

  virtual AppHandle handle() const = 0;
  virtual const std::vector<Plugin>& plugins() const = 0;

  // Window registry (main thread only).
  virtual Window* get_window(const std::string& label) = 0;
  virtual std::expected<Window*, std::string> create_window(const WindowSpec& spec) = 0;

  // Path resolver.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;

  // Runs the event loop with `handler`; ends the process when the
  // application exits.
  [[noreturn]] virtual void run(RunEventHandler handler) = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_any(typeid(T), std::move(state));
  }
  Builder& setup(SetupHook hook);

  // Builds the application for `context`: initialises the windowing system.
  std::expected<std::unique_ptr<App>, std::string> build(Context context);

 private:
  Builder& manage_any(std::type_index type, std::shared_ptr<void> state);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace ombrel::shell
