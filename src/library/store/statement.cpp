/*
 * Turns the statement builders into SQL text plus the values for its "?" markers. The setters only
 * collect parts, and build() assembles a fresh Statement without changing the builder, so a
 * builder can be extended and built again. Throughout, values are appended in the order their
 * markers appear in the text, because binding goes by position. A statement that cannot be built
 * is still returned, with the reason in refused.
 */
#include "library/store/statement.h"

#include <fmt/format.h>

namespace tuvel_library::store {

// A backquote inside the name is doubled so that it cannot end the identifier: a`b becomes `a``b`.
std::string quote_ident(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

// The right side's values follow the left side's, just as its text does. One uncacheable side
// makes the whole condition uncacheable.
Cond operator&&(Cond left, Cond right) {
  left.text += " AND ";
  left.text += right.text;
  for (auto& v : right.binds) left.binds.push_back(std::move(v));
  left.cacheable = left.cacheable && right.cacheable;
  return left;
}

Source left_join(TableRef left, TableRef right, const Cond& on) {
  return {"(" + left.sql() + " LEFT OUTER JOIN " + right.sql() + " ON " + on.text + ")"};
}

namespace {

// The first condition is stored as it is, with no leading AND; later ones are joined to it.
void add_where(std::optional<Cond>& where, Cond cond) {
  where = where ? std::move(*where) && std::move(cond) : std::move(cond);
}

// Without a condition nothing is added, so an update or delete then covers every row of its table.
// The caller must already have pushed the values of all markers that stand before WHERE.
void append_where(Statement& out, const std::optional<Cond>& where) {
  if (!where) return;
  out.sql += " WHERE ";
  out.sql += where->text;
  out.binds.insert(out.binds.end(), where->binds.begin(), where->binds.end());
  out.cacheable = out.cacheable && where->cacheable;
}

}  // namespace

std::string Statement::debug() const {
  std::vector<std::string> values;
  values.reserve(binds.size());
  for (const auto& v : binds) values.push_back(v.debug());
  return fmt::format("{} -- binds: [{}]", sql, fmt::join(values, ", "));
}

Statement with_values(const Statement& built, std::vector<Value> values) {
  Statement out;
  out.sql = built.sql;
  out.cacheable = built.cacheable;
  out.row_limit = built.row_limit;
  out.refused = built.refused;
  // A wrong number of values is reported through refused rather than thrown, and this message
  // replaces any refusal copied from the original statement.
  if (values.size() != built.binds.size()) {
    out.refused = fmt::format("{} values for the {} places of {}", values.size(),
                              built.binds.size(), built.sql);
  }
  out.binds = std::move(values);
  return out;
}

Select select(std::initializer_list<SelectItem> items) { return Select(std::vector(items)); }

Select select(const AllColumns& all) { return select(all.columns); }

Select select(const std::vector<ColumnRef>& columns) {
  std::vector<SelectItem> items;
  items.reserve(columns.size());
  for (const auto& c : columns) items.emplace_back(c);
  return Select(std::move(items));
}

Select& Select::from(TableRef table) {
  source_ = table.sql();
  return *this;
}

Select& Select::from(Source source) {
  source_ = std::move(source.text);
  return *this;
}

Select& Select::where(Cond cond) {
  add_where(where_, std::move(cond));
  return *this;
}

Select& Select::order_by(Order order) {
  order_.push_back(std::move(order.text));
  return *this;
}

Select& Select::order_by(const ColumnRef& column) {
  order_.push_back(column.sql());
  return *this;
}

Select& Select::limit(std::int64_t n) {
  limit_ = n;
  return *this;
}

Statement Select::build() const {
  Statement out;
  out.sql = "SELECT ";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out.sql += ", ";
    out.sql += items_[i].text;
  }
  out.sql += " FROM ";
  out.sql += source_;
  append_where(out, where_);
  if (!order_.empty()) out.sql += fmt::format(" ORDER BY {}", fmt::join(order_, ", "));
  // The limit comes last in the text, so its value is bound after those of the condition. It is
  // also kept in row_limit for readers that reserve space.
  if (limit_) {
    out.sql += " LIMIT ?";
    out.binds.push_back(Value::integer(Kind::Int64, *limit_));
    out.row_limit = *limit_;
  }
  return out;
}

Insert& Insert::values(std::initializer_list<Assignment> values) {
  for (const auto& v : values) values_.push_back(v);
  return *this;
}

Insert& Insert::value(Assignment value) {
  values_.push_back(std::move(value));
  return *this;
}

Statement Insert::build() const {
  Statement out;
  std::vector<std::string_view> columns;
  for (const auto& v : values_) {
    // Skipping an absent assignment drops its column and its values together, which keeps the two
    // lists in step.
    if (!v.present) continue;
    columns.push_back(v.column);
    out.binds.insert(out.binds.end(), v.binds.begin(), v.binds.end());
  }
  if (columns.empty()) out.refused = "There are no values to insert. This query cannot be built";
  // One marker is written for each column, so each present assignment has to bring exactly one
  // value. Two columns give "?, ?".
  std::vector<std::string_view> markers(columns.size(), "?");
  out.sql = fmt::format("{} INTO {} ({}) VALUES ({})", verb_, table_.sql(),
                        fmt::join(columns, ", "), fmt::join(markers, ", "));
  return out;
}

Update& Update::set(std::initializer_list<Assignment> assignments) {
  for (const auto& a : assignments) assignments_.push_back(a);
  return *this;
}

Update& Update::set(Assignment assignment) {
  assignments_.push_back(std::move(assignment));
  return *this;
}

Update& Update::where(Cond cond) {
  add_where(where_, std::move(cond));
  return *this;
}

Statement Update::build() const {
  Statement out;
  out.sql = "UPDATE " + table_.sql() + " SET ";
  // Tracks whether an assignment has been written, not the loop index: if the first one is absent,
  // the second must not start with a comma. Still true after the loop, it means that nothing is to
  // be set.
  bool first = true;
  for (const auto& a : assignments_) {
    if (!a.present) continue;
    if (!first) out.sql += ", ";
    first = false;
    out.sql += a.column + " = " + a.rhs;
    out.binds.insert(out.binds.end(), a.binds.begin(), a.binds.end());
  }
  if (first) out.refused = std::string(kEmptyChangeset);
  // Comes after the SET loop because the assignment markers precede those of the condition.
  append_where(out, where_);
  return out;
}

Delete& Delete::where(Cond cond) {
  add_where(where_, std::move(cond));
  return *this;
}

Statement Delete::build() const {
  Statement out;
  out.sql = "DELETE FROM " + table_.sql();
  append_where(out, where_);
  return out;
}

}  // namespace tuvel_library::store
