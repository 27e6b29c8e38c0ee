#pragma once
// The release line the host follows and the two manifest addresses of each.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::update {

enum class UpdateChannel { Stable, Beta };

// Folder of channel.txt, install-update.flag and update-status.txt: APPDATA
// joined with `identifier` when APPDATA is set; otherwise `app_data_dir`.
std::filesystem::path update_dir(std::string_view identifier, const std::filesystem::path& app_data_dir);

// Largest channel.txt read; a bigger one (or a device or FIFO in its place)
// is trouble reading, so stable.
inline constexpr std::size_t kMaxChannelFileSize = 4096;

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
