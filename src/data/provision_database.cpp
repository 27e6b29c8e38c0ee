#include "data/provision_database.h"

#include "data/legacy_import.h"
#include "data/seed_database.h"
#include "platform/files.h"

namespace ombrel::data {

void provision_database(const std::filesystem::path& resource_dir, const std::filesystem::path& db_path,
                        const std::filesystem::path& log_path) {
  if (platform::exists(db_path)) return;
  if (!import_legacy_install(db_path, log_path)) provision_seed_database(resource_dir, db_path, log_path);
}

}  // namespace ombrel::data
