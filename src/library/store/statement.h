#pragma once

// Statements built from table and column definitions. Every table and column name is printed in
// backquotes, every column in an expression qualified by its table, every value bound to a "?"
// marker. Declaring a statement:
//
//   namespace s = tuvel_library::schema;
//   Statement q = select(s::tasks.all())
//                     .from(s::tasks)
//                     .where(s::tasks.status == TaskStatus::Init && s::tasks.id > after_id)
//                     .order_by(s::tasks.id.asc())
//                     .limit(limit);
//   // SELECT `tasks`.`id`, ... FROM `tasks` WHERE `tasks`.`status` = ? AND `tasks`.`id` > ?
//   //   ORDER BY `tasks`.`id` ASC LIMIT ?
//
//   update(s::tags).set({s::tags.pin_count.add(1)}).where(s::tags.name == name);
//   insert_into(s::kvs).values({s::kvs.k.set(key), s::kvs.v.set(text)});   // replace_into: REPLACE
//   delete_from(s::logs).where(in_list(s::logs.id, ids));
//   select({count_star()}).from(s::pins).where(s::pins.board_id == id).limit(1);
//   select({max_of(s::boards.seq)}).from(s::boards).limit(1);
//   select(s::pins.all()).from(left_join(s::pins, s::vboard_pins, s::vboard_pins.id ==
//   s::pins.id));
//
// Values bind in the kind of the column they meet; the record types (timestamps, FileLocation,
// PinFlags) take part through "library/store/record_values.h".
//
// `where` may be called several times: each later condition is joined with " AND ", which is how
// dynamic queries grow. A statement that cannot be built (an UPDATE with no assignment present)
// carries its refusal and fails when run, before anything reaches the database.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/sql/column.h"
#include "library/sql/expr.h"
#include "library/sql/value.h"

namespace tuvel_library::store {

inline constexpr std::string_view kEmptyChangeset =
    "There are no changes to save. This query cannot be built";

struct Statement {
  std::string sql;
  std::vector<Value> binds;
  bool cacheable = true;
  // The LIMIT of a select, so that readers can make room for its rows up front.
  std::optional<std::int64_t> row_limit;
  // Set when the statement cannot be built; it is then never sent.
  std::optional<std::string> refused;

  // The text followed by its bound values, for "SQL> " debug lines.
  std::string debug() const;
};

// A fixed text with no bound values.
inline Statement raw_sql(std::string sql) {
  Statement out;
  out.sql = std::move(sql);
  return out;
}

// A statement built once and run with other values: `values` take the places of its bound
// values, in the order it binds them (as many of them), so that a statement run for every row of
// a long write is not built again each time.
Statement with_values(const Statement& built, std::vector<Value> values);
// `v` as the column binds it.
template <Kind K, bool N, class V>
Value value_of(const Column<K, N>&, const V& v) {
  return bind_as<K>(v);
}

class Select {
 public:
  explicit Select(std::vector<SelectItem> items) : items_(std::move(items)) {}

  Select& from(TableRef table);
  Select& from(Source source);
  Select& where(Cond cond);
  Select& order_by(Order order);
  // Ordering by a bare column: no direction keyword.
  Select& order_by(const ColumnRef& column);
  Select& limit(std::int64_t n);

  Statement build() const;
  operator Statement() const { return build(); }  // NOLINT: implicit

 private:
  std::vector<SelectItem> items_;
  std::string source_;
  std::optional<Cond> where_;
  std::vector<std::string> order_;
  std::optional<std::int64_t> limit_;
};

Select select(std::initializer_list<SelectItem> items);
Select select(const AllColumns& all);
Select select(const std::vector<ColumnRef>& columns);

class Insert {
 public:
  Insert(std::string_view verb, TableRef table) : verb_(verb), table_(table) {}

  // Columns in the given order; an absent optional (`set_if`) leaves its column out.
  Insert& values(std::initializer_list<Assignment> values);
  Insert& value(Assignment value);

  Statement build() const;
  operator Statement() const { return build(); }  // NOLINT: implicit

 private:
  std::string_view verb_;
  TableRef table_;
  std::vector<Assignment> values_;
};

inline Insert insert_into(TableRef table) { return Insert("INSERT", table); }
inline Insert replace_into(TableRef table) { return Insert("REPLACE", table); }

class Update {
 public:
  explicit Update(TableRef table) : table_(table) {}

  Update& set(std::initializer_list<Assignment> assignments);
  Update& set(Assignment assignment);
  Update& where(Cond cond);

  // Refused with kEmptyChangeset when no assignment is present.
  Statement build() const;
  operator Statement() const { return build(); }  // NOLINT: implicit

 private:
  TableRef table_;
  std::vector<Assignment> assignments_;
  std::optional<Cond> where_;
};

inline Update update(TableRef table) { return Update(table); }

class Delete {
 public:
  explicit Delete(TableRef table) : table_(table) {}

  Delete& where(Cond cond);

  Statement build() const;
  operator Statement() const { return build(); }  // NOLINT: implicit

 private:
  TableRef table_;
  std::optional<Cond> where_;
};

inline Delete delete_from(TableRef table) { return Delete(table); }

}  // namespace tuvel_library::store
