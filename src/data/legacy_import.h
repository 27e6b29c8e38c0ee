#pragma once
// Takes over the database and channel choice of an installation made under
// the product's former identifier, on a first start of this one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "log/boot_log.h"

namespace ombrel::data {

// Where a former installation keeps its data, and the identifier it was made under.
struct FormerInstall {
  std::filesystem::path dir;
  std::string identifier;
};

// The former installation's folder for `db_path`: the folder of the path whose
// text has every occurrence of `current_identifier` replaced by
// `former_identifier`. None when the text does not contain the current one.
std::optional<FormerInstall> former_install(const std::filesystem::path& db_path, std::string_view current_identifier,
                                            std::string_view former_identifier);

// Copies the former installation's `portfolio.db` (and `channel.txt` beside
// it) to `db_path`. Returns true when the database was imported. The boot
// calls it only when `db_path` is missing; every outcome goes to the log.
bool import_legacy_install(const FormerInstall& former, const std::filesystem::path& db_path, const log::BootLog& log);

}  // namespace ombrel::data
