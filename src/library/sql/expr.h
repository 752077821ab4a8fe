#pragma once

// Printed pieces of a statement: conditions, orderings, assignments and select items, each with the
// values bound to its "?" markers in marker order. Values are converted to the kind of the column
// they meet (`bind_as`), so `pins.is_local == 0` binds a 16-bit integer and `pins.id > 5` a 64-bit
// one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "library/sql/value.h"

namespace tuvel_library::store {

// An identifier between backquotes, a backquote inside doubled.
std::string quote_ident(std::string_view name);

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// `v` as a value of kind `K`: integers narrowed to the kind's width, texts as texts (or as the
// bytes of a blob column), an empty
// optional or std::nullopt as NULL, any other type through its SqlValue (whose kind must be K).
template <Kind K, class V>
Value bind_as(const V& v) {
  using D = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<D, std::nullopt_t>) {
    return Value::null(K);
  } else if constexpr (is_optional_v<D>) {
    return v ? bind_as<K>(*v) : Value::null(K);
  } else if constexpr (std::is_integral_v<D> && !std::is_same_v<D, bool> && is_integer_kind(K)) {
    return Value::integer(K, static_cast<std::int64_t>(v));
  } else if constexpr ((K == Kind::Text || K == Kind::Blob) &&
                       std::is_convertible_v<const D&, std::string_view>) {
    return Value::text(K, std::string(std::string_view(v)));
  } else {
    static_assert(SqlValueType<D>, "this type has no SqlValue");
    static_assert(SqlValue<D>::kind == K, "the value does not fit the column's kind");
    Value out = SqlValue<D>::to_value(v);
    out.kind = K;
    return out;
  }
}

struct Cond {
  std::string text;
  std::vector<Value> binds;
  // False when the text depends on the values (a list), so the statement is not kept prepared.
  bool cacheable = true;
};

// Left condition, " AND ", right condition; no parentheses are added.
Cond operator&&(Cond left, Cond right);

struct Order {
  std::string text;
};

// One column assignment of an UPDATE, or one column of an INSERT.
struct Assignment {
  std::string column;  // the quoted bare column name
  std::string rhs;     // "?" or the arithmetic form
  std::vector<Value> binds;
  bool present = true;  // false: an optional assignment whose value is absent is left out
};

// A source of a select: a table or a join.
struct Source {
  std::string text;
};

}  // namespace tuvel_library::store
