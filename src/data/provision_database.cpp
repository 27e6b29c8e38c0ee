/*
 * Picks the source of a missing database: first a former installation's import, and the bundled
 * seed only when that imports nothing. An existing file ends the step at once.
 */
#include "data/provision_database.h"

#include "data/seed_database.h"
#include "platform/files.h"

namespace ombrel::data {

void provision_database(const std::filesystem::path& resource_dir, const std::filesystem::path& db_path,
                        const std::optional<FormerInstall>& former, const log::BootLog& log) {
  if (platform::exists(db_path)) return;
  if (former && import_legacy_install(*former, db_path, log)) return;
  provision_seed_database(resource_dir, db_path, log);
}

}  // namespace ombrel::data
