/*
 * Collects plug-ins, managed state and a setup hook, then hands them with the context to the
 * backend. The Core is made when the builder is constructed, so state registered through
 * manage_any lands in the same Core the application later uses.
 */
#include <memory>

#include "shell/backend.h"
#include "shell/core.h"
#include "shell/shell.h"

namespace ombrel::shell {

struct Builder::Parts {
  std::vector<Plugin> plugins;
  std::shared_ptr<Core> core = std::make_shared<Core>();
  SetupHook setup;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_any(std::type_index type, std::shared_ptr<void> state) {
  // A second state of the same type replaces the first.
  parts_->core->states.insert_or_assign(type, std::move(state));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  for (auto& plugin : parts_->plugins) {
    // A plug-in without a section in plugin_config keeps the config_json it came with.
    if (auto it = context.plugin_config.find(plugin.name); it != context.plugin_config.end()) {
      plugin.config_json = it->second;
    }
  }
  // Plug-ins and the setup hook are moved out, so a second build on this builder would hand over
  // neither; the core is shared, not moved.
  return make_backend_app(BackendParts{
      .context = std::move(context),
      .plugins = std::move(parts_->plugins),
      .core = parts_->core,
      .setup = std::move(parts_->setup),
  });
}

}  // namespace ombrel::shell
