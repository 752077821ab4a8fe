#pragma once

#include <string>

namespace tuvel_library::util {

// The PRAGMA block every connection runs: a 60000 ms busy time-out, then the write-ahead log once
// the library's first import is done, or an in-memory journal without syncing before.
std::string sqlite_settings(bool imported);

}  // namespace tuvel_library::util
