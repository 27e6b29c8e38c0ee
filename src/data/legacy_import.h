#pragma once
// Takes over the database and channel choice of an installation made under
// the product's former identifier, on a first start of this one.

#include <filesystem>

namespace ombrel::data {

// Copies the former installation's `portfolio.db` (and `channel.txt` beside
// it) to `db_path`. Returns true when the database was imported. The boot
// calls it only when `db_path` is missing; every outcome goes to the log.
bool import_legacy_install(const std::filesystem::path& db_path, const std::filesystem::path& log_path);

}  // namespace ombrel::data
