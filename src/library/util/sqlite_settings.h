#pragma once

#include <string>

struct sqlite3;

namespace tuvel_library::util {

// Every connection to a store's file keeps its write-ahead log and the log's index file when it
// closes, the log emptied: a store whose index file is gone makes it anew, which takes disk
// space, so a library closed cleanly could not be opened again on a full disk. Past a checkpoint
// a log is cut back to 64 MiB.
void keep_wal_files(sqlite3* db);

// The PRAGMA block every connection runs: a 60000 ms busy time-out, then the write-ahead log once
// the library's first import is done, or before it a rollback journal on disk without syncing.
// The journal stays on disk in both, so a process killed mid-commit leaves a file that the next
// open rolls back whole; without syncing only a crash of the system itself can damage it.
std::string sqlite_settings(bool imported);

}  // namespace tuvel_library::util
