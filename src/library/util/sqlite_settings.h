#pragma once

#include <string>

namespace tuvel_library::util {

// The PRAGMA block every connection runs: a 60000 ms busy time-out, then the write-ahead log once
// the library's first import is done, or before it a rollback journal on disk without syncing.
// The journal stays on disk in both, so a process killed mid-commit leaves a file that the next
// open rolls back whole; without syncing only a crash of the system itself can damage it.
std::string sqlite_settings(bool imported);

}  // namespace tuvel_library::util
