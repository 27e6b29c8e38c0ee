#pragma once
// The command that starts a downloaded installer: argument quoting for the two
// Windows installer kinds and the parameter lists. All pure.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/updater_settings.h"

namespace ombrel::update {

// One argument of the running program made safe for an NSIS installer's
// command line: the usual Windows command-line quoting, with "/" added to the
// characters that force quotes.
std::string quote_nsis_argument(std::string_view arg);

// One argument made safe inside the LAUNCHAPPARGS property of msiexec.
std::string quote_msi_argument(std::string_view arg);

// The install mode's own arguments for each installer kind.
std::vector<std::string> nsis_mode_arguments(InstallMode mode);
std::string msiexec_mode_argument(InstallMode mode);

// SYSTEMROOT + "\System32\msiexec.exe", or "msiexec.exe" without SYSTEMROOT.
std::string msiexec_program(const std::optional<std::string>& systemroot);

struct InstallerCommand {
  std::filesystem::path program;
  std::vector<std::string> parameters;  // for a Windows command line: running arguments quoted
  // The same list for a POSIX argv, where each argument arrives as it is:
  // running arguments unquoted.
  std::vector<std::string> posix_arguments;
  // The verified folder the installer was written or unpacked into.
  std::filesystem::path folder;

  // The parameters joined by single spaces.
  std::string parameter_text() const;
};

// program = the installer; mode arguments, "/UPDATE", "/ARGS", the quoted
// running arguments, the configured installer arguments.
InstallerCommand nsis_command(const std::filesystem::path& installer, InstallMode mode,
                              const std::vector<std::string>& running_args,
                              const std::vector<std::string>& installer_args);

// program = msiexec; "/i", the package, the mode argument, "/promptrestart",
// the configured installer arguments, "AUTOLAUNCHAPP=True" and LAUNCHAPPARGS
// holding the quoted running arguments.
InstallerCommand msi_command(const std::filesystem::path& package, InstallMode mode,
                             const std::vector<std::string>& running_args,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& systemroot);

}  // namespace ombrel::update
