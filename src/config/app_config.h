#pragma once
// The configuration compiled into the host: identity, the declared window,
// the content security policy, front-end locations, bundle icons and the
// plug-in settings. Immutable once materialised.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "config/build_settings.h"
#include "config/capability_grant.h"
#include "config/identity.h"
#include "shell/shell.h"
#include "update/semver.h"

namespace ombrel::config {

struct ShellPluginSettings {
  bool open = true;
  std::string open_pattern;  // addresses the open operation accepts
};

struct UpdaterPluginSettings {
  bool active = true;
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;  // "passive"
};

struct AppConfig {
  std::string product_name;
  std::string version_text;
  update::SemVer version;
  std::string identifier;
  std::string description;
  std::string package_name;
  // The scheme the embedded content is served under, and the environment
  // variable that has the window trace its page loads.
  std::string content_scheme;
  std::string shell_trace_variable;
  bool developer_tools = false;  // a build setting: the web inspector can be toggled

  std::vector<shell::WindowSpec> windows;
  std::string content_security_policy;

  std::string dev_url_text;
  std::string dev_url;  // parsed and normalised
  std::string frontend_dist;

  std::vector<std::string> icon_files;

  ShellPluginSettings shell;
  UpdaterPluginSettings updater;

  BuildSettings build;
};

// The records `run` hands to the shell.
struct Materialized {
  AppConfig config;
  std::shared_ptr<const CapabilityGrant> grant;
  std::shared_ptr<const PermissionCatalogue> catalogue;
  shell::AssetTable assets;
  std::span<const unsigned char> window_icon_rgba;
  int window_icon_size = 0;
};

// Builds every record from the compiled-in values and the build's settings;
// the error says what could not be parsed.
std::expected<Materialized, std::string> materialize(const BuildSettings& build);

// The content security policy for the given code-host origins.
std::string content_security_policy(const BuildSettings& build);

// The main window as both the configuration and `show_main_window` declare it.
shell::WindowSpec main_window_spec(std::string url);

// The configuration section of a plug-in, as the shell keeps it.
std::string plugin_config_json(const AppConfig& config, const std::string& plugin);

}  // namespace ombrel::config
