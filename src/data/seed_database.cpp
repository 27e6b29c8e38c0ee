#include "data/seed_database.h"

#include <string>

#include "data/database_copy.h"
#include "platform/files.h"

namespace ombrel::data {

void provision_seed_database(const std::filesystem::path& resource_dir, const std::filesystem::path& db_path,
                             const log::BootLog& log) {
  const auto seed_path = resource_dir / "resources" / "seed" / "portfolio.db";
  // Whatever happens below, a database is made at `db_path` next (copied here
  // or created empty by the migrations), and SQLite would apply side files
  // left there by an earlier database to it.
  if (!platform::exists(db_path)) (void)remove_side_files(db_path);
  if (!platform::exists(seed_path)) {
    log.log_line("SEED: no bundled seed DB found");
    return;
  }
  auto copied = install_database_copy(seed_path, db_path, /*with_side_files=*/false);
  if (!copied) {
    log.log_line("SEED: copy failed: " + copied.error());
    return;
  }
  log.log_line("SEED: copied " + std::to_string(*copied) + " bytes from bundled seed DB");
}

}  // namespace ombrel::data
