// The backend of builds that have no web view: it makes no application, so the
// host stops at the build step with a text that says why.
#include "shell/backend.h"

namespace ombrel::shell {

std::expected<std::unique_ptr<App>, std::string> make_backend_app(BackendParts) {
  return std::unexpected(std::string("no web view backend in this build"));
}

}  // namespace ombrel::shell
