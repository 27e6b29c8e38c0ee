#pragma once

#include <filesystem>

namespace ombrel::app {

// Resolved once by the setup step; every thread gets its own copy.
struct AppPaths {
  std::filesystem::path app_data_dir;
  std::filesystem::path resource_dir;
  std::filesystem::path log_path;  // app_data_dir/logs/server.log
};

}  // namespace ombrel::app
