/*
 * Names and creates the per-request folder an installer is written to, and names the installer
 * file. Both names start with product and version; the folder also gets a unique suffix.
 */
#include "update/updater_temp_dir.h"

#include "platform/paths.h"
#include "platform/unique_dir.h"

namespace ombrel::update {

std::expected<std::filesystem::path, std::string> create_updater_temp_dir(std::string_view product_name,
                                                                          std::string_view version) {
  // For "Ombrel" and "1.2.3" the prefix is "Ombrel-1.2.3-updater-".
  const std::string prefix = std::string(product_name) + "-" + std::string(version) + "-updater-";
  return platform::create_unique_directory(platform::temp_dir(), prefix, 6);
}

std::string installer_file_name(std::string_view product_name, std::string_view version, std::string_view extension) {
  // The extension must bring its own dot: ".msi" gives "Ombrel-1.2.3-installer.msi".
  return std::string(product_name) + "-" + std::string(version) + "-installer" + std::string(extension);
}

}  // namespace ombrel::update
