/*
 * Offers `next_cjk_token` to SQLite's FTS5 as a tokenizer. Registration fetches the connection's
 * FTS5 interface and hands it the three callbacks, after which FTS5 calls `tokenize` and receives
 * each token through `emit`.
 */
#include "library/search/fts_tokenizer.h"

#include <string_view>

#include "library/search/single_cjk_tokenizer.h"

namespace tuvel_library::search {

namespace {

// The tokenizer has no state: every instance is this one object.
int dummy_instance;

int create(void*, const char**, int, Fts5Tokenizer** out) {
  *out = reinterpret_cast<Fts5Tokenizer*>(&dummy_instance);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer*) {}

int tokenize(Fts5Tokenizer*, void* ctx, int, const char* text, int size,
             int (*emit)(void*, int, const char*, int, int, int)) {
  if (size <= 0) return SQLITE_OK;
  const std::string_view view(text, static_cast<std::size_t>(size));
  std::size_t at = 0;
  while (const auto span = next_cjk_token(view, at)) {
    // The token is the input's own bytes, unchanged, and the last two arguments are its byte
    // offsets, not character positions.
    const int rc = emit(ctx, 0, text + span->from, static_cast<int>(span->to - span->from),
                        static_cast<int>(span->from), static_cast<int>(span->to));
    // A code other than SQLITE_OK from FTS5 must end the walk and be handed back.
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  // FTS5 writes its interface into `api` during the step; if that fails, `api` stays null and
  // registration reports SQLITE_ERROR.
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace

int register_cjk_char_tokenizer(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  if (api == nullptr) return SQLITE_ERROR;
  fts5_tokenizer tokenizer{create, destroy, tokenize};
  return api->xCreateTokenizer(api, kCjkCharTokenizer, nullptr, &tokenizer, nullptr);
}

}  // namespace tuvel_library::search
