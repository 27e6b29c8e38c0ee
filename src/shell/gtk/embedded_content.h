#pragma once
// Serves the application's own content from its URI scheme with the content
// security policy attached.

#include <string>

#include "shell/shell.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace ombrel::shell::gtk {

// Registers `scheme` on `context`; `assets` and `csp` must outlive it.
void register_content_scheme(WebKitWebContext* context, const std::string& scheme, const AssetTable* assets,
                             const std::string* csp);

}  // namespace ombrel::shell::gtk
