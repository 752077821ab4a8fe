#pragma once

// The statements of one SQLite connection of a media store, each prepared on first use and kept
// for the connection's life (the stores' lookups run for every picture shown or file checked).

#include <sqlite3.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "library/error/error.h"

namespace tuvel_library::media {

class StatementCache {
 public:
  // The texts must outlive the cache (the stores keep them in constants).
  explicit StatementCache(std::span<const std::string_view> sql)
      : sql_(sql), statements_(sql.size(), nullptr) {}
  ~StatementCache() { finalize(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // Statement `which` of `db`, reset and its bindings cleared; the caller holds the connection.
  std::expected<sqlite3_stmt*, error::Error> get(sqlite3* db, std::size_t which);
  // Before the connection closes: SQLite keeps a connection with live statements open.
  void finalize();

 private:
  std::span<const std::string_view> sql_;
  std::vector<sqlite3_stmt*> statements_;
};

}  // namespace tuvel_library::media
