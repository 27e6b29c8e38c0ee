/*
 * Fills a command table with the commands that need no window backend. Facts about the application
 * are captured when registered. The event commands share one EventHub and the image and resource
 * commands one ResourceTable, each taken from the services or made here. The path commands work
 * from the environment and lexical path rules without touching files. The opener and shell
 * commands check the address or path, then hand it to the backend's open_uri or reveal. Groups
 * only a backend can serve answer with a not-available text.
 */
#include "shell/builtin_commands.h"

#include <map>
#include <memory>

#include "platform/paths.h"
#include "shell/event_hub.h"
#include "shell/image.h"
#include "shell/open_checks.h"

namespace ombrel::shell {
namespace {

namespace fs = std::filesystem;
using Answer = std::expected<Json, std::string>;

fs::path env_dir(const char* variable, const char* fallback_below_home) {
  // The variable counts only when set, non-empty and absolute: XDG_CONFIG_HOME="cfg" falls back to
  // "$HOME/.config", or "/.config" when HOME is unset.
  if (auto value = platform::env(variable); value && !value->empty() && fs::path(*value).is_absolute()) return *value;
  const auto home = platform::env("HOME");
  return fs::path(home.value_or("/")) / fallback_below_home;
}

// Data and LocalData resolve alike, as do AppData and AppLocalData; AppLog is
// "<data>/<identifier>/logs". Runtime has no fallback, and an unknown name becomes an error text.
std::expected<fs::path, std::string> directory(const Context& context, const std::string& name) {
  if (name == "Home") return fs::path(platform::env("HOME").value_or("/"));
  if (name == "Data" || name == "LocalData") return env_dir("XDG_DATA_HOME", ".local/share");
  if (name == "Config") return env_dir("XDG_CONFIG_HOME", ".config");
  if (name == "Cache") return env_dir("XDG_CACHE_HOME", ".cache");
  if (name == "AppData" || name == "AppLocalData") return env_dir("XDG_DATA_HOME", ".local/share") / context.identifier;
  if (name == "AppConfig") return env_dir("XDG_CONFIG_HOME", ".config") / context.identifier;
  if (name == "AppCache") return env_dir("XDG_CACHE_HOME", ".cache") / context.identifier;
  if (name == "AppLog") return env_dir("XDG_DATA_HOME", ".local/share") / context.identifier / "logs";
  if (name == "Temp") return platform::temp_dir();
  if (name == "Resource") return platform::executable_dir();
  if (name == "Runtime") {
    if (auto value = platform::env("XDG_RUNTIME_DIR"); value && !value->empty()) return fs::path(*value);
    return std::unexpected(std::string("the runtime directory is not set"));
  }
  return std::unexpected("unknown directory `" + name + "`");
}

// "a/b/../c/" -> "a/c"; "" -> ".".
std::string normalized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text.empty() ? std::string(".") : text;
}

std::expected<std::vector<std::string>, std::string> paths_arg(const Call& call, const Json& args) {
  // A non-object argument, a missing `paths` and a non-list `paths` all get the same error.
  const auto it = args.is_object() ? args.find("paths") : args.end();
  if (it == args.end() || !it->is_array()) return std::unexpected(call.key + ": the argument `paths` must be a list");
  std::vector<std::string> out;
  for (const auto& p : *it) {
    if (!p.is_string()) return std::unexpected(call.key + ": the argument `paths` must be a list of strings");
    out.push_back(p.get<std::string>());
  }
  return out;
}

template <class F>
Handler with_path(F f) {
  // Shared reading of the "path" string argument; its error goes to the page unchanged.
  return answer_with([f](const Call& call, const Json& args) -> Answer {
    auto path = string_arg(call, args, "path");
    if (!path) return std::unexpected(path.error());
    return f(fs::path(*path), args);
  });
}

void add_path_commands(CommandTable& table, const Context& context) {
  table.add("path", "resolve_directory", answer_with([context](const Call& call, const Json& args) -> Answer {
              auto name = string_arg(call, args, "directory");
              if (!name) return std::unexpected(name.error());
              auto dir = directory(context, *name);
              if (!dir) return std::unexpected(call.key + ": " + dir.error());
              // Appended with /=, so an absolute `path` replaces the directory: "Home" with "/etc"
              // gives "/etc".
              if (args.contains("path") && args["path"].is_string()) *dir /= args["path"].get<std::string>();
              return normalized(*dir);
            }));
  table.add("path", "resolve", answer_with([](const Call& call, const Json& args) -> Answer {
              auto paths = paths_arg(call, args);
              if (!paths) return std::unexpected(paths.error());
              std::error_code ec;
              fs::path out = fs::current_path(ec);
              // Each entry is appended with /=, so an absolute entry restarts from itself: ["a",
              // "/b", "c"] gives "/b/c". Relative entries start from the working directory.
              for (const auto& p : *paths) out /= p;
              return normalized(out);
            }));
  table.add("path", "join", answer_with([](const Call& call, const Json& args) -> Answer {
              auto paths = paths_arg(call, args);
              if (!paths) return std::unexpected(paths.error());
              fs::path out;
              // Entries are joined with "/" whatever slashes they carry, and normalizing collapses
              // doubles: ["a", "/b"] gives "a//b", then "a/b". Empty entries add nothing.
              for (const auto& p : *paths) out += (out.empty() || p.empty() ? "" : "/") + p;
              return normalized(out);
            }));
  table.add("path", "normalize", with_path([](const fs::path& p, const Json&) -> Answer { return normalized(p); }));
  table.add("path", "dirname", with_path([](const fs::path& p, const Json&) -> Answer {
              const fs::path parent = fs::path(normalized(p)).parent_path();
              // A bare name has no parent: "a" gives ".".
              return parent.empty() ? std::string(".") : parent.string();
            }));
  table.add("path", "extname", with_path([](const fs::path& p, const Json&) -> Answer {
              const std::string ext = fs::path(normalized(p)).extension().string();
              // Only the last extension, without its dot: "x.tar.gz" gives "gz".
              return ext.empty() ? ext : ext.substr(1);
            }));
  table.add("path", "basename", with_path([](const fs::path& p, const Json& args) -> Answer {
              std::string base = fs::path(normalized(p)).filename().string();
              if (args.contains("ext") && args["ext"].is_string()) {
                const std::string ext = args["ext"].get<std::string>();
                // The suffix is cut only when the name is longer: "a.txt" with ".txt" gives "a",
                // while ".txt" stays ".txt".
                if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
                  base.resize(base.size() - ext.size());
              }
              return base;
            }));
  // Judged on the path as given, not the normalized one.
  table.add("path", "is_absolute", with_path([](const fs::path& p, const Json&) -> Answer { return p.is_absolute(); }));
}

}  // namespace

void add_builtin_commands(CommandTable& table, const Context& context, BridgeServices services) {
  const auto& bridge = context.bridge;
  // Each value is copied when registered; later changes to the context are not seen.
  const auto fact = [](Json value) {
    return answer_with([value = std::move(value)](const Call&, const Json&) -> Answer { return value; });
  };
  table.add("app", "name", fact(context.product_name));
  table.add("app", "version", fact(bridge.app_version));
  table.add("app", "identifier", fact(context.identifier));
  // An empty bundle type is answered as null.
  table.add("app", "bundle_type", fact(bridge.bundle_type.empty() ? Json(nullptr) : Json(bridge.bundle_type)));
  table.add("app", "shell_version", fact(kShellVersion));
  table.add("app", "supports_multiple_windows", fact(true));

  // Without a shared hub, one is made here that delivers through deliver_event.
  auto hub = services.events ? services.events : std::make_shared<EventHub>(services.deliver_event);
  table.add("event", "listen", answer_with([hub](const Call& c, const Json& a) { return hub->listen(c, a); }));
  table.add("event", "unlisten", answer_with([hub](const Call& c, const Json& a) { return hub->unlisten(c, a); }));
  table.add("event", "emit", answer_with([hub](const Call& c, const Json& a) { return hub->emit(c, a, nullptr); }));
  table.add("event", "emit_to", answer_with([hub](const Call& c, const Json& a) -> Answer {
              auto target = string_arg(c, a, "target");
              if (!target) return std::unexpected(target.error());
              return hub->emit(c, a, &*target);
            }));
  // Application-level listeners share the event registry under their own
  // names; the host emits no application events yet.
  table.add("app", "register_listener", answer_with([hub](const Call& c, const Json& a) { return hub->listen(c, a); }));
  table.add("app", "remove_listener", answer_with([hub](const Call& c, const Json& a) { return hub->unlisten(c, a); }));

  add_path_commands(table, context);

  auto resources = services.resources ? services.resources : std::make_shared<ResourceTable>();
  table.add("resources", "close", answer_with([resources](const Call& call, const Json& args) -> Answer {
              auto rid = rid_arg(call, args);
              if (!rid) return std::unexpected(rid.error());
              // The resource is closed within the calling page; a failure is prefixed with the
              // key.
              auto closed = resources->close(page_of(call), *rid);
              if (!closed) return std::unexpected(call.key + ": " + closed.error());
              return Json(nullptr);
            }));
  add_image_commands(table, resources, services.decode_image, [] { return platform::executable_dir(); });

  auto open_uri = services.open_uri;
  table.add("opener", "open_url", [open_uri](const Call& call, const Json& args, Reply reply) {
    auto url = string_arg(call, args, "url");
    if (!url) return reply(std::unexpected(url.error()));
    // The address is checked against the global scope of the command's group before anything is
    // launched.
    if (auto allowed = check_opener_url(call.global_scope, *url); !allowed) {
      return reply(std::unexpected(allowed.error()));
    }
    open_uri(*url, std::move(reply));
  });
  auto reveal = services.reveal;
  table.add("opener", "reveal_item_in_dir", [reveal](const Call& call, const Json& args, Reply reply) {
    auto path = string_arg(call, args, "path");
    if (!path) return reply(std::unexpected(path.error()));
    // One answer for "relative", "missing" and "unreadable": the page learns
    // nothing about the file system from the error.
    std::error_code ec;
    const fs::path p(*path);
    // An embedded NUL, a relative path and a path that does not exist or cannot be checked all get
    // the same answer; reveal receives the path lexically normalized.
    if (path->find('\0') != std::string::npos || !p.is_absolute() || !fs::exists(p, ec)) {
      return reply(std::unexpected(call.key + ": only an existing absolute path can be revealed"));
    }
    reveal(p.lexically_normal(), std::move(reply));
  });
  // The open pattern is copied once and shared by every call of the handler.
  auto pattern = std::make_shared<const ShellOpenPattern>(bridge.open_pattern);
  table.add("shell", "open", [pattern, open_uri](const Call& call, const Json& args, Reply reply) {
    auto url = string_arg(call, args, "url");
    if (!url) return reply(std::unexpected(url.error()));
    if (auto allowed = pattern->check(*url); !allowed) return reply(std::unexpected(allowed.error()));
    open_uri(*url, std::move(reply));
  });

  for (const char* group : {"menu", "tray"}) {
    // Every command of these groups gets the not-available text, whatever its name.
    table.add_group(group, answer_with([](const Call& call, const Json&) -> Answer {
                      return std::unexpected(not_available_text(call.key));
                    }));
  }
}

}  // namespace ombrel::shell
