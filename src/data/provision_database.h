#pragma once
// The first-start step of the boot: a database that is missing is taken from
// a former installation, else from the bundled seed. An existing database is
// the user's and is left alone.

#include <filesystem>
#include <optional>

#include "data/legacy_import.h"
#include "log/boot_log.h"

namespace ombrel::data {

// Runs `import_legacy_install` (when there is a former installation to look
// at) and, when that imported nothing, `provision_seed_database`, only when
// `db_path` does not exist.
void provision_database(const std::filesystem::path& resource_dir, const std::filesystem::path& db_path,
                        const std::optional<FormerInstall>& former, const log::BootLog& log);

}  // namespace ombrel::data
