/*
 * Builds the compiled-in configuration: materialize fills AppConfig with fixed values and the
 * build's settings, parses the version and the development address, returning the first parse
 * error, and adds the capability grant, permission catalogue, the brotli-compressed splash page
 * and the window icon from extern byte arrays. The helpers derive the content security policy from
 * the server origin and the code-host origins, the main window's spec, and each plug-in's JSON
 * section.
 */
#include "config/app_config.h"

#include <nlohmann/json.hpp>

// Byte arrays and their sizes defined outside this file; the window icon is kept as a span over
// them.
extern const unsigned char ombrel_splash_index_html_br[];
extern const std::size_t ombrel_splash_index_html_br_size;
extern const unsigned char ombrel_window_icon_rgba[];
extern const std::size_t ombrel_window_icon_rgba_size;

namespace ombrel::config {
namespace {

// Drops every trailing slash of base before appending path, so "a/b/" and "/c" give "a/b/c"; path
// keeps its own leading slash.
std::string join_path(std::string_view base, std::string_view path) {
  std::string out(base);
  while (out.ends_with('/')) out.pop_back();
  out.append(path);
  return out;
}

}  // namespace

std::string content_security_policy(const BuildSettings& build) {
  const std::string server = server_origin();
  // The server's host and port over ws, so the pages can open WebSocket connections to the server.
  const std::string server_ws = "ws://" + std::string(kWindowHost) + ":" + std::to_string(kServerPort);
  std::string csp = "default-src 'self' data: " + server + "; script-src 'self' 'unsafe-inline' 'unsafe-eval' " +
                    server + "; style-src 'self' 'unsafe-inline' " + server + "; img-src 'self' data: blob: " + server +
                    "; font-src 'self' data: " + server + "; connect-src 'self' " + server + " " + server_ws;
  // The policy ends with the connect-src list, so the code-host origins are added only to
  // connect-src; an empty origin just adds a space.
  for (std::string_view origin :
       {build.code_host_api_origin, build.code_host_web_origin, build.code_host_download_origin}) {
    csp += ' ';
    csp += origin;
  }
  return csp;
}

shell::WindowSpec main_window_spec(std::string url) {
  return shell::WindowSpec{
      .label = "main",
      .title = "Ombrel",
      .url = std::move(url),
      .width = 1400,
      .height = 900,
      .min_width = 1100,
      .min_height = 700,
      .center = true,
      .create = true,
  };
}

// Only "shell" and "updater" have settings; any other name, such as "opener" or "process", gets an
// empty object. The updater's install mode is nested under "windows".
std::string plugin_config_json(const AppConfig& config, const std::string& plugin) {
  if (plugin == "shell") {
    return nlohmann::json{{"open", config.shell.open}}.dump();
  }
  if (plugin == "updater") {
    return nlohmann::json{{"active", config.updater.active},
                          {"endpoints", config.updater.endpoints},
                          {"pubkey", config.updater.pubkey},
                          {"windows", {{"installMode", config.updater.windows_install_mode}}}}
        .dump();
  }
  return "{}";
}

std::expected<Materialized, std::string> materialize(const BuildSettings& build) {
  Materialized m;
  AppConfig& c = m.config;
  c.product_name = "Ombrel";
  c.version_text = "0.3.2";
  c.identifier = std::string(kIdentifier);
  c.description = "Local-first personal portfolio tracker";
  c.package_name = "ombrel";
  c.content_scheme = "ombrel";
  c.shell_trace_variable = "OMBREL_SHELL_TRACE";
  // A compile-time macro; any nonzero value lets the web inspector be toggled.
  c.developer_tools = OMBREL_DEVELOPER_TOOLS != 0;
  c.build = build;

  // The version text must parse as a semantic version; the error quotes the text that failed.
  auto version = update::parse_semver(c.version_text);
  if (!version) return std::unexpected("invalid package version `" + c.version_text + "`: " + version.error());
  c.version = *version;

  // The declared window opens index.html, the page served from the /index.html asset added below.
  c.windows = {main_window_spec("index.html")};
  c.content_security_policy = content_security_policy(c.build);

  c.dev_url_text = "http://localhost:3000/";
  auto dev = shell::parse_window_url(c.dev_url_text);
  if (!dev) return std::unexpected("invalid development address `" + c.dev_url_text + "`: " + dev.error());
  c.dev_url = *dev;
  c.frontend_dist = "dist";

  c.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

  c.shell.open = true;
  c.shell.open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  c.updater.active = true;
  // With release_repository "r/" the single endpoint is "r/releases/latest/download/latest.json".
  c.updater.endpoints = {join_path(c.build.release_repository, "/releases/latest/download/latest.json")};
  c.updater.pubkey = std::string(c.build.update_pubkey);
  c.updater.windows_install_mode = "passive";

  // Built once here and held as shared constants by the bridge settings that run assembles.
  m.grant = std::make_shared<const CapabilityGrant>(capability_grant());
  m.catalogue = std::make_shared<const PermissionCatalogue>(permission_catalogue());

  m.assets.assets.push_back(shell::Asset{
      .path = "/index.html",
      .mime_type = "text/html",
      .stored = {ombrel_splash_index_html_br, ombrel_splash_index_html_br_size},
      .brotli = true,
  });
  m.window_icon_rgba = {ombrel_window_icon_rgba, ombrel_window_icon_rgba_size};
  // A 32 × 32 RGBA image is 32 × 32 × 4 = 4096 bytes.
  m.window_icon_size = 32;
  return m;
}

}  // namespace ombrel::config
