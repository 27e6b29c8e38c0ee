#pragma once
// Handing work over to other programs: starting a program that outlives the
// host, opening an address with the desktop's default handler, and ending the
// host at once.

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

// Opens an address or file with the desktop's default handler (xdg-open).
std::expected<void, std::string> open_with_default_handler(const std::string& address);

// Ends the process with `code` immediately: no exit handlers, no static
// destructors, no flushing of stdio buffers.
[[noreturn]] void exit_now(int code);

}  // namespace ombrel::platform
