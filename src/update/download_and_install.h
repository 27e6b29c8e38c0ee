#pragma once
// Last stage of an update: download the offered installer, verify it, write
// or unpack it into a fresh folder, start it and end the host.

#include <cstddef>
#include <functional>
#include <string>

#include "update/installer_command.h"
#include "update/updater_settings.h"

namespace ombrel::update {

// Largest installer the host holds in memory. The announced Content-Length is
// only a hint for the first reservation; this bound is what protects the host.
inline constexpr std::size_t kMaxInstallerSize = std::size_t{1} << 30;  // 1 GiB

// Starts the installer and ends the process. Injectable so a test can watch
// the start without its own process ending.
using InstallerLauncher = std::function<void(const InstallerCommand&)>;

// The host's launcher: start the program detached with the parameter list,
// then end the process at once with exit code 0, without examining whether
// the start worked and without the event loop's exit handling.
[[noreturn]] void start_installer_and_exit(const InstallerCommand& command);

// "`Download request failed with status: 404 Not Found`".
std::string download_status_error(long status);

// Returns the error text of the first failing step. Nothing reaches the disk
// before the signature has been verified, and nothing is started that was not
// verified. On success the launcher ends the process; only a launcher that
// returns (tests) makes this return, with an empty text.
std::string download_and_install(const UpdateOffer& offer, const InstallerLauncher& launch = start_installer_and_exit);

}  // namespace ombrel::update
