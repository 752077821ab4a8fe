/*
 * Opens the main database under the data folder, installs its triggers and, on request, stores a
 * synced status stamped with the current time in seconds. The first step that fails ends the run,
 * and the returned text names that step.
 */
#include "helpers/seed.h"

#include <chrono>

#include "library/config/config.h"
#include "library/config/data_dir.h"
#include "library/config/library_status.h"
#include "library/config/preferences.h"
#include "library/store/database.h"

namespace tuvel_test {

std::expected<void, std::string> seed_library(const std::filesystem::path& data_dir, bool synced) {
  namespace lib = tuvel_library;
  auto db = lib::store::Database::open(lib::config::main_db_path(data_dir).string(), false, {});
  if (!db) return std::unexpected("open: " + db.error().text());
  if (auto t = db->enable_triggers(); !t) return std::unexpected("triggers: " + t.error().text());
  if (!synced) return {};
  lib::config::Config config(*db, lib::Preferences(data_dir));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  lib::config::LibraryStatus status{lib::config::LibraryStatus::Synced{now}};
  // Going through Config, and not straight to the table, also leaves the marker file in data_dir.
  if (auto s = config.put_library_status(status); !s) {
    return std::unexpected("status: " + s.error().text());
  }
  return {};
}

}  // namespace tuvel_test
