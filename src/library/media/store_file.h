#pragma once

// Opening a media store's own SQLite file ("thumbs.db", "hash.db").

#include <sqlite3.h>

#include <expected>
#include <string>

#include "library/error/error.h"

namespace tuvel_library::media {

// Opens the file at `path` (made when missing; ":memory:" for a private store in memory) into
// `db` with extended result codes; whether it is new (":memory:", or no file was there). On an
// error `db` may still hold a handle for the caller to close.
std::expected<bool, error::Error> open_store_file(const std::string& path, sqlite3*& db);

}  // namespace tuvel_library::media
