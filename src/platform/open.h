#pragma once
// Handing work over to other programs: starting a program that outlives the
// host, and ending the host at once. (Addresses go to the desktop's default
// handler through the shell, which has the desktop's libraries loaded.)

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ombrel::platform {

// Starts `program` with `arguments` (argv[1..]) in a new session, not as the
// host's child: it keeps running after the host ends and is never reaped or
// killed by the host. A bare name (no '/') is looked up through PATH. Only a
// failure to create the process is reported; whether the program itself could
// be executed is not observed.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments);

// Ends the process with `code` immediately: no exit handlers, no static
// destructors, no flushing of stdio buffers.
[[noreturn]] void exit_now(int code);

}  // namespace ombrel::platform
