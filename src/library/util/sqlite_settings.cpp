#include "library/util/sqlite_settings.h"

namespace tuvel_library::util {

std::string sqlite_settings(bool imported) {
  if (imported) {
    return "\n        PRAGMA busy_timeout = 60000;\n        PRAGMA journal_mode = WAL;\n        ";
  }
  return "\n        PRAGMA busy_timeout = 60000;\n        PRAGMA journal_mode = DELETE;\n"
         "        PRAGMA synchronous = 0;\n        ";
}

}  // namespace tuvel_library::util
