#include "app/single_instance.h"

#include <cstdlib>

#include "app/main_window.h"
#include "config/identity.h"
#include "platform/paths.h"

namespace ombrel::app {

std::shared_ptr<platform::SingleInstance> claim_single_instance() {
  // The folder the shell resolves as the application-data folder.
  auto base = platform::user_data_dir();
  if (!base) return nullptr;
  auto claim = platform::SingleInstance::claim(*base / config::kIdentifier);
  // Without a claim (a folder that cannot be made) the boot reports the real
  // failure on the error page.
  if (!claim) return nullptr;
  if (!claim->first()) std::exit(0);
  return std::make_shared<platform::SingleInstance>(std::move(*claim));
}

void forward_later_starts(platform::SingleInstance& instance, shell::AppHandle app) {
  (void)instance.on_request([app] {
    (void)app.run_on_main_thread([app] {
      if (shell::App* a = app.app()) bring_main_window_forward(*a);
    });
  });
}

}  // namespace ombrel::app
