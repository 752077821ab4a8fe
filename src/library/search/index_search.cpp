// Index::search: how the index answers a query's terms with the best kTopHits pin ids.
//
// - Only exact terms (tags, colours, places): the rows of the rarest term, newest first, each
//   checked for the others. Every hit scores the same.
// - Words: the text tables from the shortest length class on, each read newest first and only as
//   far as the hits still wanted, every hit checked for the exact terms.
// - Words and an exact term with few pins: those pins' texts are cut and checked for the words
//   instead, so a common word never walks its whole posting list for a handful of pins.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "library/search/index.h"
#include "library/search/index_tables.h"
#include "library/search/single_cjk_tokenizer.h"

namespace tuvel_library::search {

using store::Connection;
using store::SqlError;
using store::Statement;

namespace {

// Up to this many pins under an exact term, its pins' texts are checked for the words directly.
constexpr std::int64_t kCheckTextsUpTo = 5'000;
// Exact terms are counted up to this many pins when choosing the one to start from.
constexpr std::int64_t kCountUpTo = 50'000;

// " AND EXISTS (...)" for each key but `skip`, on the pin id `id_column`.
void append_key_checks(std::string& sql, std::vector<store::Value>& binds,
                       const std::vector<KeyTerm>& keys, std::size_t skip,
                       std::string_view id_column) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i == skip) continue;
    sql += fmt::format(" AND EXISTS (SELECT 1 FROM {} k WHERE k.term = ? AND k.id = {})",
                       key_table(keys[i].field), id_column);
    binds.push_back(text_value(keys[i].term));
  }
}

std::expected<std::int64_t, SqlError> count_capped(Connection& conn, const KeyTerm& key,
                                                   std::int64_t cap) {
  Statement s =
      store::raw_sql(fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} WHERE term = ? LIMIT {})",
                                 key_table(key.field), cap));
  s.binds.push_back(text_value(key.term));
  auto n = conn.query_first(s, [](store::Row& r) { return r.next<std::int64_t>(); });
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

// The key with the fewest pins (counted up to `cap`) and that count.
std::expected<std::pair<std::size_t, std::int64_t>, SqlError> rarest_key(
    Connection& conn, const std::vector<KeyTerm>& keys, std::int64_t cap) {
  std::pair<std::size_t, std::int64_t> best{0, cap};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto n = count_capped(conn, keys[i], cap);
    if (!n) return std::unexpected(n.error());
    if (*n < best.second || i == 0) best = {i, *n};
  }
  return best;
}

std::expected<std::vector<std::int64_t>, SqlError> search_keys(Connection& conn, IdQueries& ids,
                                                               const std::vector<KeyTerm>& keys) {
  std::size_t first = 0;
  if (keys.size() > 1) {
    auto rarest = rarest_key(conn, keys, kCountUpTo);
    if (!rarest) return std::unexpected(rarest.error());
    first = rarest->first;
  }
  Statement s;
  s.sql = fmt::format("SELECT d.id FROM {} d WHERE d.term = ?", key_table(keys[first].field));
  s.binds.push_back(text_value(keys[first].term));
  append_key_checks(s.sql, s.binds, keys, first, "d.id");
  s.sql += fmt::format(" ORDER BY d.id DESC LIMIT {}", kTopHits);
  std::vector<std::int64_t> out;
  out.reserve(kTopHits);
  if (auto r = ids.run(s.sql, s.binds, out); !r) return std::unexpected(r.error());
  return out;
}

std::expected<std::vector<std::int64_t>, SqlError> search_words(IdQueries& ids,
                                                                const SearchTerms& terms) {
  std::vector<std::int64_t> out;
  out.reserve(kTopHits);
  const std::string match = match_expression(terms.words);
  for (int tier = 0; tier < kTextTiers && out.size() < kTopHits; ++tier) {
    const std::string table = text_table(tier);
    Statement s;
    s.sql = fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?", table);
    s.binds.push_back(text_value(match));
    append_key_checks(s.sql, s.binds, terms.keys, terms.keys.size(), table + ".rowid");
    s.sql += " ORDER BY rowid DESC LIMIT ?";
    s.binds.push_back(store::Value::integer(store::Kind::Int64,
                                            static_cast<std::int64_t>(kTopHits - out.size())));
    if (auto r = ids.run(s.sql, s.binds, out); !r) return std::unexpected(r.error());
  }
  return out;
}

bool holds_every_word(std::string_view text, const std::vector<std::string>& words) {
  std::vector<std::string_view> tokens;
  for (std::size_t at = 0; const auto span = next_cjk_token(text, at);) {
    tokens.push_back(text.substr(span->from, span->to - span->from));
  }
  for (const std::string& word : words) {
    if (std::find(tokens.begin(), tokens.end(), word) == tokens.end()) return false;
  }
  return true;
}

// The pins under key `first` (and the other keys) whose text holds every word, ranked as the
// text tables rank them.
std::expected<std::vector<std::int64_t>, SqlError> search_texts_of(Connection& conn,
                                                                   const SearchTerms& terms,
                                                                   std::size_t first) {
  Statement s;
  s.sql = fmt::format(
      "SELECT d.id, docs.tier, docs.text FROM {} d JOIN docs ON docs.id = d.id WHERE d.term = ?",
      key_table(terms.keys[first].field));
  s.binds.push_back(text_value(terms.keys[first].term));
  append_key_checks(s.sql, s.binds, terms.keys, first, "d.id");
  s.sql += " ORDER BY d.id DESC";
  std::vector<std::pair<std::int32_t, std::int64_t>> hits;  // (tier, id), newest first
  auto rows = conn.query(s, [&](store::Row& r) {
    const auto id = r.next<std::int64_t>();
    const auto tier = r.next<std::int32_t>();
    if (holds_every_word(r.cell(2).text(), terms.words)) hits.emplace_back(tier, id);
    return 0;
  });
  if (!rows) return std::unexpected(rows.error());
  std::stable_sort(hits.begin(), hits.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < hits.size() && i < kTopHits; ++i) out.push_back(hits[i].second);
  return out;
}

}  // namespace

std::expected<std::vector<std::int64_t>, error::Error> Index::search(
    const SearchTerms& terms) const {
  std::lock_guard lock(reader_mutex_);
  Connection& conn = reader_->conn;
  std::expected<std::vector<std::int64_t>, SqlError> hits;
  if (terms.empty()) {
    hits.emplace();
  } else if (terms.words.empty()) {
    hits = search_keys(conn, reader_->ids, terms.keys);
  } else if (terms.keys.empty()) {
    hits = search_words(reader_->ids, terms);
  } else {
    auto rarest = rarest_key(conn, terms.keys, kCheckTextsUpTo + 1);
    if (!rarest) return std::unexpected(error::Error::indexing(rarest.error().text()));
    hits = rarest->second <= kCheckTextsUpTo ? search_texts_of(conn, terms, rarest->first)
                                             : search_words(reader_->ids, terms);
  }
  if (!hits) return std::unexpected(error::Error::indexing(hits.error().text()));
  return std::move(*hits);
}

}  // namespace tuvel_library::search
