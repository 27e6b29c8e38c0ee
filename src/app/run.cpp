#include "app/run.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "app/fatal.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "app/single_instance.h"
#include "config/app_config.h"
#include "platform/thread.h"
#include "server/server_process.h"
#include "shell/shell.h"

namespace ombrel::app {
namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

}  // namespace

void run(const config::BuildSettings& build) {
  // First of all: a later start hands over to the running instance and ends.
  const auto instance = claim_single_instance();

  shell::Builder builder;
  for (const char* name : {"shell", "opener", "process", "updater"}) builder.plugin({name, "{}"});
  builder.manage(std::make_shared<server::ServerProcess>());

  // The setup hook needs the configuration, which is materialised below.
  auto config = std::make_shared<std::optional<config::Materialized>>();
  builder.setup([config](shell::App& app) { on_setup(app, (*config)->config); });

  // The materialised configuration is large; it is built on a thread with a
  // big stack rather than on the main thread.
  std::optional<std::expected<config::Materialized, std::string>> result;
  std::optional<std::string> thrown;
  auto started = platform::run_on_thread(kConfigThreadStack, [&result, &thrown, &build] {
    // Nothing may leave the thread as an exception (realistically an
    // allocation failure): it ends in the fatal path below, not in terminate.
    try {
      result = config::materialize(build);
    } catch (const std::exception& e) {
      thrown = e.what();
    } catch (...) {
      thrown = "unknown exception";
    }
  });
  if (!started) fatal("unable to create thread with 8MiB stack");
  if (thrown) fatal("failed to create the application context: " + *thrown);
  if (!result || !*result) {
    fatal("failed to create the application context: " + (result ? result->error() : std::string("no result")));
  }
  config->emplace(std::move(**result));
  const config::Materialized& m = **config;

  shell::Context context{
      .product_name = m.config.product_name,
      .identifier = m.config.identifier,
      .content_scheme = m.config.content_scheme,
      .trace_variable = m.config.shell_trace_variable,
      .windows = m.config.windows,
      .content_security_policy = m.config.content_security_policy,
      .assets = m.assets,
      .plugin_config = {},
      .window_icon_rgba = m.window_icon_rgba,
      .window_icon_size = m.window_icon_size,
      .bridge = {},
  };
  context.bridge = shell::BridgeSettings{
      .grant = m.grant,
      .catalogue = m.catalogue,
      .app_version = m.config.version_text,
      .bundle_type = std::string(m.config.build.packaging_mark),
      .open_pattern = m.config.shell.open ? m.config.shell.open_pattern : std::string(),
      .developer_tools = m.config.developer_tools,
  };
  for (const char* name : {"shell", "opener", "process", "updater"}) {
    context.plugin_config.emplace(name, config::plugin_config_json(m.config, name));
  }

  auto app = builder.build(std::move(context));
  if (!app) fatal("error while building the application: " + app.error());
  if (instance) forward_later_starts(*instance, (*app)->handle());
  (*app)->run(on_run_event);
  std::abort();  // the event loop ends the process; it never returns here
}

}  // namespace ombrel::app
