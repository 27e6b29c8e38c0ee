#pragma once
// The release line the host follows and the two manifest addresses of each.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::update {

enum class UpdateChannel { Stable, Beta };

inline constexpr std::string_view kAppIdentifier = "com.ombrel.desktop";

// Folder of channel.txt, install-update.flag and update-status.txt: APPDATA
// joined with the identifier when APPDATA is set; otherwise the application
// data folder ($XDG_DATA_HOME or ~/.local/share, joined with the identifier);
// the empty path (the current directory) when neither can be found.
// Computed anew at every call.
std::filesystem::path update_dir();

// The channel named by `update_dir`/channel.txt: exactly "beta" after trimming
// white space selects beta; anything else, or any trouble reading, is stable.
UpdateChannel read_channel(const std::filesystem::path& update_dir);

// Trims the Unicode White_Space characters from both ends of UTF-8 text.
std::string_view trim_unicode_white_space(std::string_view text);

// The channel's two manifest addresses, the maker's update server first, then
// the code host's release downloads. The bases are build settings; an address
// that does not parse is a defect of the build: "hardcoded updater URL is valid".
std::expected<std::vector<std::string>, std::string> channel_endpoints(UpdateChannel channel,
                                                                       std::string_view update_server_origin,
                                                                       std::string_view release_repository);

}  // namespace ombrel::update
