#pragma once

// A SQLite file layer for tests that makes chosen writes or syncs fail as a full or failing disk
// would. Installed once as the process's default layer, it passes every call through to the
// system's own until a fault is armed; then the nth write (or sync) to a file whose path holds the
// chosen text fails with the chosen code, and, for a disk that stays full, every matching call
// after it until the fault is cleared.

#include <sqlite3.h>

#include <string>

namespace tuvel_test {

struct VfsFault {
  enum class Call { Write, Sync };
  Call call = Call::Write;
  std::string file;  // a part of the path: "tuvel.db" also matches its "-wal" and "-journal"
  int nth = 1;       // counted from the arming, from 1
  int code = SQLITE_FULL;
  bool stays = true;  // false: only the nth call fails
};

class FailingVfs {
 public:
  // Registers the layer as the default one (once); every connection opened later goes through it.
  static void install();
  static void arm(VfsFault fault);
  static void clear();
  // The calls that failed since the last arming.
  static int failures();
};

// Arms a fault for the scope's length.
class ScopedVfsFault {
 public:
  explicit ScopedVfsFault(VfsFault fault) { FailingVfs::arm(std::move(fault)); }
  ~ScopedVfsFault() { FailingVfs::clear(); }
  ScopedVfsFault(const ScopedVfsFault&) = delete;
  ScopedVfsFault& operator=(const ScopedVfsFault&) = delete;
};

}  // namespace tuvel_test
