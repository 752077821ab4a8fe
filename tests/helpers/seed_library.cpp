// Prepares a data folder as a first import would leave it, for the black-box tests:
//
//   seed_library DATA_DIR [synced]
//
// It opens (or creates) the main database, installs the change-log triggers and, with "synced",
// records the library as imported. It exits with status 1 and the error on a failure.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "library/config/config.h"
#include "library/config/data_dir.h"
#include "library/config/library_status.h"
#include "library/config/preferences.h"
#include "library/store/database.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  namespace lib = tuvel_library;
  if (argc < 2) fail("usage: seed_library DATA_DIR [synced]");
  const std::filesystem::path data_dir = argv[1];
  auto db = lib::store::Database::open(lib::config::main_db_path(data_dir).string(), false, {});
  if (!db) fail("open: " + db.error().text());
  if (auto t = db->enable_triggers(); !t) fail("triggers: " + t.error().text());
  if (argc > 2 && std::string(argv[2]) == "synced") {
    lib::config::Config config(*db, lib::Preferences(data_dir));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    lib::config::LibraryStatus status{lib::config::LibraryStatus::Synced{now}};
    if (auto s = config.put_library_status(status); !s) fail("status: " + s.error().text());
  }
  return 0;
}
