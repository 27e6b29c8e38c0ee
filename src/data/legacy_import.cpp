/*
 * Finds where a former installation kept its data by swapping identifier text inside the current
 * database path. It then imports that installation's database, together with its side files,
 * through install_database_copy, and copies the channel file after it on a best-effort basis.
 */
#include "data/legacy_import.h"

#include <string>
#include <string_view>

#include "data/database_copy.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace ombrel::data {
namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. For example, "a/x/b/x" with x replaced by y gives "a/y/b/y".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::optional<FormerInstall> former_install(const std::filesystem::path& db_path, std::string_view current_identifier,
                                            std::string_view former_identifier) {
  const std::string db_text = platform::path_text(db_path);
  // An empty identifier gives none, which keeps the replace loop from matching at every position.
  if (current_identifier.empty() || db_text.find(current_identifier) == std::string::npos) return std::nullopt;
  // "<root>/<current>/portfolio.db" becomes "<root>/<former>/portfolio.db". Only its folder is
  // kept.
  const std::filesystem::path legacy_db(replace_all(db_text, current_identifier, former_identifier));
  return FormerInstall{legacy_db.parent_path(), std::string(former_identifier)};
}

bool import_legacy_install(const FormerInstall& former, const std::filesystem::path& db_path, const log::BootLog& log) {
  // The file name comes from `db_path`, so the former database must have the same name.
  const auto legacy_db = former.dir / db_path.filename();
  if (!platform::exists(legacy_db)) return false;

  auto copied = install_database_copy(legacy_db, db_path, /*with_side_files=*/true);
  if (!copied) {
    log.log_line("MIGRATE: copy failed: " + copied.error());
    return false;
  }
  log.log_line("MIGRATE: imported " + std::to_string(*copied) + " bytes from legacy " + former.identifier + " install");

  if (db_path.has_parent_path() && legacy_db.has_parent_path()) {
    const auto legacy_channel = former.dir / "channel.txt";
    if (platform::exists(legacy_channel)) {
      // The channel choice is a convenience; its copy never undoes the import.
      (void)platform::copy_file(legacy_channel, db_path.parent_path() / "channel.txt");
      log.log_line("MIGRATE: brought channel.txt across");
    }
  }
  // The result is true even if the channel copy failed.
  return true;
}

}  // namespace ombrel::data
