#pragma once
// The first-start step of the boot: a database that is missing is taken from
// a former installation, else from the bundled seed. An existing database is
// the user's and is left alone.

#include <filesystem>

namespace ombrel::data {

// Runs `import_legacy_install` and, when that imported nothing,
// `provision_seed_database`, only when `db_path` does not exist.
void provision_database(const std::filesystem::path& resource_dir, const std::filesystem::path& db_path,
                        const std::filesystem::path& log_path);

}  // namespace ombrel::data
