#include "library/search/index_tables.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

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

Value json_list(const std::vector<std::string>& terms) {
  tuvel_base::json::Array list(terms.begin(), terms.end());
  return text_value(tuvel_base::json::to_text(list));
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

std::expected<void, SqlError> write_all_terms(Connection& conn) {
  for (const KeyField field : kKeyFields) {
    const std::string_view t = key_table(field);
    const std::string sql = fmt::format(
        "INSERT INTO {0} (term, id) SELECT term.value, docs.id FROM docs, json_each(docs.{0}) "
        "AS term ORDER BY 1, 2",
        t);
    if (auto r = conn.execute(store::raw_sql(sql)); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace tuvel_library::search
