#pragma once

// The single-CJK tokenizer registered with a SQLite connection's FTS5 module under "cjk_char",
// for the index's text tables and their MATCH expressions.

#include <sqlite3.h>

namespace tuvel_library::search {

inline constexpr const char* kCjkCharTokenizer = "cjk_char";

// SQLITE_OK, or the SQLite code of the failure (the connection has no FTS5, out of memory).
int register_cjk_char_tokenizer(sqlite3* db);

}  // namespace tuvel_library::search
