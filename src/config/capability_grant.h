#pragma once
// The permissions of the pages shown in the window: which plug-in commands a
// page may call, from which window and which kind of page, and the catalogue
// of what each group offers. Resolved when the executable is built;
// read-only at run time.

#include <memory>
#include <string>

#include "config/identity.h"
#include "shell/access.h"

namespace ombrel::config {

using shell::Allowance;
using shell::CapabilityGrant;
using shell::PermissionCatalogue;
using shell::ScopeLists;

// The remote pages that may call: the local server, by host name only
// ("http://localhost:3737/*").
inline std::string remote_page_pattern() { return server_origin() + "/*"; }

// The name under which the pages ask for the shell's own version.
inline constexpr const char* kShellVersionCommand = "shell_version";

CapabilityGrant capability_grant();
PermissionCatalogue permission_catalogue();

}  // namespace ombrel::config
