// Windows: the installer is checked with the file system's own view (a
// regular file, reached without a reparse point when it lies in the folder),
// then handed to the shell's "open" with the Windows command line.
#include "platform/installer_start.h"

#include "platform/open.h"

namespace ombrel::platform {

std::expected<void, std::string> start_installer(const std::filesystem::path& folder,
                                                 const std::filesystem::path& program,
                                                 const std::vector<std::string>& /*arguments*/,
                                                 const std::vector<std::string>& windows_parameters,
                                                 const std::function<void()>& before_start) {
  const auto quoted = "`" + program.string() + "`";
  if (!program.is_absolute()) return std::unexpected("the installer " + quoted + " is not an absolute path");
  std::error_code ec;
  const auto relative = program.lexically_normal().lexically_relative(folder.lexically_normal());
  if (!relative.empty() && *relative.begin() != "..") {
    std::filesystem::path at = folder;
    for (const auto& part : relative) {
      at /= part;
      if (std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) {
        return std::unexpected(std::string("the installer path passes through a link"));
      }
    }
  }
  if (!std::filesystem::is_regular_file(program, ec)) {
    return std::unexpected("the installer " + quoted + " is not a regular file");
  }
  if (before_start) before_start();
  return start_detached(program, windows_parameters);
}

}  // namespace ombrel::platform
