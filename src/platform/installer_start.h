#pragma once
// Starting a downloaded installer so that the host learns whether it started:
// every check that can be made is made before anything is given up, and the
// exec itself reports back.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ombrel::platform {

// Starts `program`, which must be a regular file strictly below `folder`
// (resolved component by component without following links; a link is
// refused), in a format this system runs (ELF, or a script with "#!"). It
// gets the owner's execute bit. Then `before_start` runs (the caller gives up
// what the installer needs), and the program is started detached (its own
// session, not a child of the host) with `arguments` as its argv after its
// own path: no PATH search, no shell retry. Returns once the exec has
// succeeded; the error names the check or the exec's failure.
// `windows_parameters` are the same arguments quoted for a Windows command
// line: the Windows build starts the program through the shell with them
// (there the program may be the system's msiexec, outside the folder).
std::expected<void, std::string> start_installer(const std::filesystem::path& folder,
                                                 const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& windows_parameters,
                                                 const std::function<void()>& before_start);

}  // namespace ombrel::platform
