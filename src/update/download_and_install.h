#pragma once
// Last stage of an update: download the offered installer, verify it, write
// or unpack it into a fresh folder, start it and end the host.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "update/installer_command.h"
#include "update/updater_settings.h"

namespace ombrel::update {

// Largest installer the host holds in memory. The announced Content-Length is
// only a hint for the first reservation; this bound is what protects the host.
inline constexpr std::size_t kMaxInstallerSize = std::size_t{1} << 30;  // 1 GiB

// Starts the installer and ends the process; `before_start` (which gives up
// the server) runs once everything that can be checked has been checked. The
// error is why the installer did not start. Injectable so a test can watch
// the start without its own process ending.
using InstallerLauncher =
    std::function<std::expected<void, std::string>(const InstallerCommand&, const std::function<void()>& before_start)>;

// The host's launcher: checks the program (a regular file inside the folder,
// in a format this system runs), runs `before_start`, starts it detached with
// the POSIX argument list and, once the exec has succeeded, ends the process
// at once with exit code 0, without the event loop's exit handling. Returns
// only when the installer did not start.
std::expected<void, std::string> start_installer_and_exit(const InstallerCommand& command,
                                                          const std::function<void()>& before_start);

// "`Download request failed with status: 404 Not Found`".
std::string download_status_error(long status);

// The error is the text of the first failing step. Nothing reaches the disk
// before the signature has been verified, and nothing is started that was not
// verified. On success the launcher ends the process; only a launcher that
// returns (tests) makes this return.
std::expected<void, std::string> download_and_install(const UpdateOffer& offer,
                                                      const InstallerLauncher& launch = start_installer_and_exit);

}  // namespace ombrel::update
