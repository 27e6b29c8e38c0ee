#pragma once
// Brings `portfolio.db` to the schema of the shipped server: applies every
// migration folder the database has not recorded, in byte order of the folder
// names, and records each in the server toolkit's bookkeeping table.

#include <expected>
#include <filesystem>
#include <string>

#include "log/boot_log.h"

namespace ombrel::data {

// Applies `server_dir`/prisma/migrations/<name>/migration.sql for each name
// not yet recorded as finished. Returns the error text of the first failure;
// migrations applied before it stay applied and recorded.
std::expected<void, std::string> run_migrations(const std::filesystem::path& server_dir,
                                                const std::filesystem::path& db_path, const log::BootLog& log);

}  // namespace ombrel::data
