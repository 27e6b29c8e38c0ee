#include "data/legacy_import.h"

#include <string>
#include <string_view>

#include "app/boot_log.h"
#include "data/database_copy.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace ombrel::data {
namespace {

constexpr std::string_view kCurrentIdentifier = "com.ombrel.desktop";
constexpr std::string_view kFormerIdentifier = "com.corvello.desktop";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

bool import_legacy_install(const std::filesystem::path& db_path, const std::filesystem::path& log_path) {
  const std::string db_text = platform::path_text(db_path);
  if (db_text.find(kCurrentIdentifier) == std::string::npos) return false;
  const std::filesystem::path legacy_db(replace_all(db_text, kCurrentIdentifier, kFormerIdentifier));
  if (!platform::exists(legacy_db)) return false;

  auto copied = install_database_copy(legacy_db, db_path, /*with_side_files=*/true);
  if (!copied) {
    app::log_line(log_path, "MIGRATE: copy failed: " + copied.error());
    return false;
  }
  app::log_line(log_path,
                "MIGRATE: imported " + std::to_string(*copied) + " bytes from legacy com.corvello.desktop install");

  if (db_path.has_parent_path() && legacy_db.has_parent_path()) {
    const auto legacy_channel = legacy_db.parent_path() / "channel.txt";
    if (platform::exists(legacy_channel)) {
      // The channel choice is a convenience; its copy never undoes the import.
      (void)platform::copy_file(legacy_channel, db_path.parent_path() / "channel.txt");
      app::log_line(log_path, "MIGRATE: brought channel.txt across");
    }
  }
  return true;
}

}  // namespace ombrel::data
