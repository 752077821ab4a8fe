#pragma once

// Table and column definitions. A column knows its table, name, kind and whether it may hold NULL;
// the comparison operators, `is_null`, `asc`/`desc` and the assignments build the printed pieces:
//
//   pins.id == id                    `pins`.`id` = ?            (binds Int64)
//   pins.board_id.is_null()          `pins`.`board_id` IS NULL
//   pins.id.desc()                   `pins`.`id` DESC
//   boards.title.set(t)              `title` = ?
//   boards.remote_id.set_if(opt)     `remote_id` = ? only when opt holds a value
//   tags.pin_count.add(1)            `pin_count` = `tags`.`pin_count` + ?
//   in_list(pins.id, ids)            `pins`.`id` IN (?, ?, ...), or 1=0 for an empty list

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/sql/expr.h"
#include "library/sql/value.h"

namespace tuvel_library::store {

struct TableRef {
  std::string_view name;

  std::string sql() const { return quote_ident(name); }
  // Tables show as "table" in debug output.
  static constexpr std::string_view debug() { return "table"; }
};

struct ColumnRef {
  std::string_view table;
  std::string_view name;
  Kind kind = Kind::Int64;
  bool nullable = false;

  // The qualified reference: `table`.`column`.
  std::string sql() const { return quote_ident(table) + "." + quote_ident(name); }
  // A column shows its own name in debug output.
  std::string_view debug() const { return name; }
};

// An item of a select list: a column reference or an aggregate.
struct SelectItem {
  SelectItem(std::string sql) : text(std::move(sql)) {}  // NOLINT: implicit
  SelectItem(const ColumnRef& c) : text(c.sql()) {}      // NOLINT: implicit
  std::string text;
};

inline SelectItem count_star() { return SelectItem(std::string("COUNT(*)")); }

// The all-columns list of a table, in select order.
struct AllColumns {
  std::vector<ColumnRef> columns;
  // The list shows as "star" in debug output.
  static constexpr std::string_view debug() { return "star"; }
};

template <Kind K, bool Nullable = false>
struct Column : ColumnRef {
  constexpr Column(std::string_view table_name, std::string_view column_name)
      : ColumnRef{table_name, column_name, K, Nullable} {}

  Cond is_null() const { return {sql() + " IS NULL", {}}; }
  Order asc() const { return {sql() + " ASC"}; }
  Order desc() const { return {sql() + " DESC"}; }

  // Always written; an absent optional binds NULL, which only a nullable column accepts.
  template <class V>
  Assignment set(const V& v) const {
    static_assert(Nullable || (!is_optional_v<V> && !std::is_same_v<V, std::nullopt_t>),
                  "only a nullable column can be set to NULL");
    return {quote_ident(name), "?", {bind_as<K>(v)}, true};
  }
  // Left out, with its separator, when the value is absent.
  template <class V>
  Assignment set_if(const std::optional<V>& v) const {
    if (!v) return {quote_ident(name), "?", {}, false};
    return {quote_ident(name), "?", {bind_as<K>(*v)}, true};
  }
  // column = `table`.`column` + ?, computed by the database from the stored value.
  Assignment add(std::int32_t amount) const { return arithmetic(" + ", amount); }
  Assignment sub(std::int32_t amount) const { return arithmetic(" - ", amount); }
  // column = `table`.`column` | ? and column = `table`.`column` & ~?: flag bits added or taken
  // away by the database from the stored value, so that writers of different bits never undo
  // each other's.
  template <class V>
  Assignment set_bits(const V& v) const {
    return {quote_ident(name), sql() + " | ?", {bind_as<K>(v)}, true};
  }
  template <class V>
  Assignment clear_bits(const V& v) const {
    return {quote_ident(name), sql() + " & ~?", {bind_as<K>(v)}, true};
  }

 private:
  Assignment arithmetic(std::string_view op, std::int32_t amount) const {
    static_assert(K == Kind::Int32, "arithmetic assignments are for 32-bit counts");
    return {quote_ident(name), sql() + std::string(op) + "?", {bind_as<K>(amount)}, true};
  }
};

namespace detail {
template <Kind K, bool N, class V>
Cond compare(const Column<K, N>& c, std::string_view op, const V& v) {
  return {c.sql() + std::string(op) + "?", {bind_as<K>(v)}};
}
}  // namespace detail

template <Kind K, bool N, class V>
Cond operator==(const Column<K, N>& c, const V& v) {
  return detail::compare(c, " = ", v);
}
// Column against column (join conditions): nothing is bound.
template <Kind K, bool N1, bool N2>
Cond operator==(const Column<K, N1>& a, const Column<K, N2>& b) {
  return {a.sql() + " = " + b.sql(), {}};
}
template <Kind K, bool N, class V>
Cond operator!=(const Column<K, N>& c, const V& v) {
  return detail::compare(c, " <> ", v);
}
template <Kind K, bool N, class V>
Cond operator>(const Column<K, N>& c, const V& v) {
  return detail::compare(c, " > ", v);
}
template <Kind K, bool N, class V>
Cond operator<(const Column<K, N>& c, const V& v) {
  return detail::compare(c, " < ", v);
}
template <Kind K, bool N, class V>
Cond operator>=(const Column<K, N>& c, const V& v) {
  return detail::compare(c, " >= ", v);
}

// `col` IN (?, ...) with one marker per value in list order; an empty list prints 1=0 and binds
// nothing. The text depends on the list's length, so such statements are not kept prepared.
template <Kind K, bool N, class Range>
Cond in_list(const Column<K, N>& c, const Range& values) {
  Cond out;
  out.cacheable = false;
  for (const auto& v : values) {
    out.text += out.binds.empty() ? "" : ", ";
    out.text += "?";
    out.binds.push_back(bind_as<K>(v));
  }
  out.text = out.binds.empty() ? "1=0" : c.sql() + " IN (" + out.text + ")";
  return out;
}

inline SelectItem max_of(const ColumnRef& c) { return SelectItem("max(" + c.sql() + ")"); }

// (`left` LEFT OUTER JOIN `right` ON condition)
Source left_join(TableRef left, TableRef right, const Cond& on);

}  // namespace tuvel_library::store
