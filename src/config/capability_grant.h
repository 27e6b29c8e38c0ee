#pragma once
// The permissions of the pages shown in the window: which plug-in commands a
// page may call, from which window and which kind of page. Resolved when the
// executable is built; read-only at run time.

#include <map>
#include <string>
#include <vector>

namespace ombrel::config {

struct Allowance {
  bool local = false;                // the application's own embedded content
  std::string remote_url_pattern;    // for a remote context
  std::vector<std::string> windows;  // glob patterns over window labels
  std::vector<std::string> webviews;
};

struct ScopeLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct CapabilityGrant {
  std::map<std::string, std::vector<Allowance>> allowed_commands;
  std::map<std::string, std::vector<Allowance>> denied_commands;
  std::map<std::string, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;
};

}  // namespace ombrel::config
