#include "library/search/index_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"

namespace tuvel_library::search {

using store::Connection;
using store::SqlError;
using store::Statement;
using store::Value;

Value id_value(std::int64_t id) { return Value::integer(store::Kind::Int64, id); }
Value text_value(std::string_view text) {
  return Value::text(store::Kind::Text, std::string(text));
}

namespace {

// The JSON array of the terms, as `tuvel_base::json::to_text` writes it.
Value json_list(const std::vector<std::string>& terms) {
  std::string text = "[";
  for (const std::string& term : terms) {
    if (text.size() > 1) text += ',';
    tuvel_base::json::append_string(text, term);
  }
  text += ']';
  return Value::text(store::Kind::Text, std::move(text));
}

Statement with(std::string sql, std::vector<Value> binds) {
  Statement s = store::raw_sql(std::move(sql));
  s.binds = std::move(binds);
  return s;
}

}  // namespace

std::string_view key_table(KeyField field) {
  switch (field) {
    case KeyField::Tags:
      return "tags";
    case KeyField::Colors:
      return "colors";
    case KeyField::Places:
      return "places";
  }
  return "tags";
}

std::string text_table(int tier) { return fmt::format("text_{}", tier); }

std::expected<void, SqlError> delete_document(Connection& conn, std::int64_t id) {
  struct Stored {
    std::int32_t tier;
    std::string text;
  };
  auto stored = conn.query_first(with("SELECT tier, text FROM docs WHERE id = ?", {id_value(id)}),
                                 [](store::Row& r) {
                                   return Stored{r.next<std::int32_t>(), r.next<std::string>()};
                                 });
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return {};
  const std::string table = text_table((*stored)->tier);
  // A contentless table forgets a row's words only when given the text it was indexed with.
  if (auto r = conn.execute(
          with(fmt::format("INSERT INTO {0} ({0}, rowid, text) VALUES ('delete', ?, ?)", table),
               {id_value(id), text_value((*stored)->text)}));
      !r) {
    return std::unexpected(r.error());
  }
  for (const KeyField field : kKeyFields) {
    const std::string_view t = key_table(field);
    const std::string sql = fmt::format(
        "DELETE FROM {0} WHERE id = ?1 AND term IN "
        "(SELECT value FROM json_each((SELECT {0} FROM docs WHERE id = ?1)))",
        t);
    if (auto r = conn.execute(with(sql, {id_value(id)})); !r) return std::unexpected(r.error());
  }
  if (auto r = conn.execute(with("DELETE FROM docs WHERE id = ?", {id_value(id)})); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

std::expected<void, SqlError> add_document(Connection& conn, const PinDocument& doc, int tier,
                                           bool with_terms) {
  if (auto r = conn.execute(
          with("INSERT INTO docs (id, tier, text, tags, colors, places) VALUES (?, ?, ?, ?, ?, ?)",
               {id_value(doc.id), Value::integer(store::Kind::Int32, tier), text_value(doc.text),
                json_list(doc.tags), json_list(doc.colors), json_list(doc.places)}));
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = conn.execute(
          with(fmt::format("INSERT INTO {} (rowid, text) VALUES (?, ?)", text_table(tier)),
               {id_value(doc.id), text_value(doc.text)}));
      !r) {
    return std::unexpected(r.error());
  }
  if (!with_terms) return {};
  const std::pair<KeyField, const std::vector<std::string>*> keys[] = {
      {KeyField::Tags, &doc.tags},
      {KeyField::Colors, &doc.colors},
      {KeyField::Places, &doc.places}};
  for (const auto& [field, terms] : keys) {
    const std::string sql =
        fmt::format("INSERT INTO {} (term, id) VALUES (?, ?)", key_table(field));
    for (const std::string& term : *terms) {
      if (auto r = conn.execute(with(sql, {text_value(term), id_value(doc.id)})); !r) {
        return std::unexpected(r.error());
      }
    }
  }
  return {};
}

namespace {

// The ids of one term, ascending, each kept as its distance from the one before in a variable
// number of bytes, so that a term of many pins takes a byte or two a pin.
class IdList {
 public:
  void add(std::int64_t id) {
    auto gap = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(last_);
    if (gap == 0 && !bytes_.empty()) return;  // the same id again
    last_ = id;
    while (gap >= 0x80) {
      bytes_.push_back(static_cast<std::uint8_t>(gap | 0x80));
      gap >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(gap));
  }

  // Calls visit(id) for each id, ascending.
  template <class F>
  void for_each(F&& visit) const {
    auto id = static_cast<std::uint64_t>(kFirst);
    for (std::size_t at = 0; at < bytes_.size();) {
      std::uint64_t gap = 0;
      for (int shift = 0;; shift += 7) {
        const std::uint8_t b = bytes_[at++];
        gap |= std::uint64_t{b & 0x7fu} << shift;
        if ((b & 0x80) == 0) break;
      }
      id += gap;
      visit(static_cast<std::int64_t>(id));
    }
  }

 private:
  static constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();
  std::int64_t last_ = kFirst;
  std::vector<std::uint8_t> bytes_;
};

// Calls add(term) for each term of a list that `json_list` wrote. Terms without an escape are read
// in place; a list with one is read by the JSON reader. False for text that is not a list of texts.
template <class F>
bool for_each_term(std::string_view list, F&& add) {
  auto general = [&] {
    const auto value = tuvel_base::json::parse(list);
    const tuvel_base::json::Array* terms = value ? value->if_array() : nullptr;
    if (terms == nullptr) return false;
    for (const tuvel_base::json::Value& term : *terms) {
      if (term.if_string() == nullptr) return false;
    }
    for (const tuvel_base::json::Value& term : *terms) add(std::string_view(*term.if_string()));
    return true;
  };
  if (list.size() < 2 || list.front() != '[' || list.back() != ']') return general();
  std::string_view rest = list.substr(1, list.size() - 2);
  std::vector<std::string_view> terms;
  while (!rest.empty()) {
    if (rest.front() != '"') return general();
    const std::size_t close = rest.find_first_of("\"\\", 1);
    if (close == std::string_view::npos || rest[close] != '"') return general();
    const std::string_view term = rest.substr(1, close - 1);
    for (const char c : term) {
      if (static_cast<unsigned char>(c) < 0x20) return general();
    }
    terms.push_back(term);
    rest.remove_prefix(close + 1);
    if (rest.empty()) break;
    if (rest.front() != ',' || rest.size() == 1) return general();
    rest.remove_prefix(1);
  }
  for (const std::string_view term : terms) add(term);
  return true;
}

using TermIds = std::unordered_map<std::string, IdList>;

// Writes the rows of one exact-term table, term by term, each term's ids ascending: the table's own
// order, so every row lands after the one before.
std::expected<void, SqlError> write_terms(Connection& conn, std::string_view table,
                                          const TermIds& ids) {
  std::vector<const std::pair<const std::string, IdList>*> terms;
  terms.reserve(ids.size());
  for (const auto& entry : ids) terms.push_back(&entry);
  std::sort(terms.begin(), terms.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });

  // One statement per term, its ids as a JSON array: the rows of one statement are appended
  // through one open cursor, where a statement per row would seek from the root for each.
  const std::string sql =
      fmt::format("INSERT INTO {} (term, id) SELECT ?1, value FROM json_each(?2)", table);
  for (const auto* entry : terms) {
    std::string list = "[";
    entry->second.for_each([&](std::int64_t id) {
      if (list.size() > 1) list += ',';
      char digits[24];
      const auto end = std::to_chars(std::begin(digits), std::end(digits), id).ptr;
      list.append(digits, end);
    });
    list += ']';
    const Statement insert =
        with(sql, {text_value(entry->first), Value::text(store::Kind::Text, std::move(list))});
    if (auto r = conn.execute(insert); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace

// The documents are read once, in id order, into a list of ids per term of each table; sorting the
// rows in SQL cost more than writing them.
std::expected<void, SqlError> write_all_terms(Connection& conn) {
  std::array<TermIds, kKeyFields.size()> ids;
  std::string sql = "SELECT id";
  for (const KeyField field : kKeyFields) sql += fmt::format(", {}", key_table(field));
  sql += " FROM docs ORDER BY id";
  std::optional<SqlError> unreadable;
  std::string term_text;
  // Collected as the rows come: only a byte a row is kept.
  auto read = conn.query(store::raw_sql(sql), [&](store::Row& row) {
    const std::int64_t id = row.cell(0).int64();
    for (std::size_t f = 0; f < ids.size() && !unreadable; ++f) {
      const int column = static_cast<int>(f) + 1;
      const bool read_all = for_each_term(row.cell(column).text(), [&](std::string_view term) {
        term_text.assign(term);
        ids[f][term_text].add(id);
      });
      if (!read_all) unreadable = SqlError::decode(column, "not a list of terms");
    }
    return char{};
  });
  if (!read) return std::unexpected(read.error());
  if (unreadable) return std::unexpected(std::move(*unreadable));
  for (std::size_t f = 0; f < ids.size(); ++f) {
    if (auto r = write_terms(conn, key_table(kKeyFields[f]), ids[f]); !r) return r;
  }
  return {};
}

}  // namespace tuvel_library::search
