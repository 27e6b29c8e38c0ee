#pragma once
// Gives a first start without a database the seed shipped in the bundle, so
// the server starts on a database that already has its schema.

#include <filesystem>

#include "log/boot_log.h"

namespace ombrel::data {

// Copies `resource_dir`/resources/seed/portfolio.db to `db_path`. The boot
// calls it only when `db_path` is missing and nothing was imported. Never
// fails the boot; every outcome goes to the log.
void provision_seed_database(const std::filesystem::path& resource_dir, const std::filesystem::path& db_path,
                             const log::BootLog& log);

}  // namespace ombrel::data
