#include "library/store/pin_plans.h"

#include <fmt/format.h>

#include "library/schema/pin_days.h"
#include "library/schema/tables.h"
#include "library/store/pin.h"
#include "library/store/pin_statements.h"
#include "library/store/record_values.h"

namespace tuvel_library::store::pin_plans {

namespace {

namespace s = schema;
using Kind = Scope::Kind;

// The same comparison, not offered to the planner as a way into an index.
Cond unindexed(Cond cond) {
  cond.text = "+" + cond.text;
  return cond;
}

// The scope's condition for a read along a time index: the board lists go by the board's time
// index; the localized and not-synced lists are sorted out of the entries of the common one,
// which carry is_local and remote_id.
std::optional<Cond> time_scope(const Scope& scope) {
  switch (scope.kind) {
    case Kind::Localized:
      return unindexed(s::pins.is_local == std::int16_t{1});
    case Kind::NotSynced:
      return unindexed(s::pins.remote_id.is_null()) &&
             unindexed(s::pins.is_local == std::int16_t{0});
    default:
      return pin_sql::scope_condition(scope);
  }
}

Order id_order(bool reverse) { return reverse ? s::pins.id.desc() : s::pins.id.asc(); }

// The day of a created_at as the time indexes hold it.
std::string day_sql() { return "substr(" + s::pins.created_at.sql() + ", 1, 10)"; }

Value day_value(std::string day) { return Value::text(store::Kind::Text, std::move(day)); }

// The day of a bound as the time indexes hold it: the first ten characters of the bound's text.
Value bound_day(const models::Timestamp& bound) {
  return day_value(models::datetime_text::format(bound).substr(0, 10));
}

bool board_list(const Scope& scope) {
  return scope.kind == Kind::InBoard || scope.kind == Kind::Uncategorized ||
         scope.kind == Kind::Deleted;
}

// The scope's pins created in [start, end), along its time index. A board list's index leads
// with the day: a text at or after the start's text begins with ten characters at or after the
// start's ten, and one before the end's with ten at or before the end's, so the days bound the
// search without changing what it finds.
Select in_time_range(Select out, const Scope& scope, const models::Timestamp& start,
                     const models::Timestamp& end) {
  if (auto cond = time_scope(scope)) out.where(std::move(*cond));
  if (!board_list(scope)) return out.where(s::pins.created_at >= start && s::pins.created_at < end);
  out.where(Cond{day_sql() + " BETWEEN ? AND ?", {bound_day(start), bound_day(end)}});
  return out.where(unindexed(s::pins.created_at >= start) && unindexed(s::pins.created_at < end));
}

// The ids of the window's page, then their pins.
Statement windowed(const Query& query) {
  const auto [start, end] = *pin_sql::window_range(query);
  Select ids = in_time_range(select({s::pins.id}).from(s::pins), query.scope, start, end);
  if (query.offset) {
    ids.where(unindexed(query.reverse ? s::pins.id < *query.offset : s::pins.id > *query.offset));
  }
  const Statement inner = ids.order_by(id_order(query.reverse)).limit(query.limit);
  Statement out = pin_sql::select_pins()
                      .where(Cond{s::pins.id.sql() + " IN (" + inner.sql + ")", inner.binds})
                      .order_by(id_order(query.reverse));
  out.row_limit = inner.row_limit;
  return out;
}

Statement pinned(const Query& query) {
  const Order order = query.reverse ? s::vboard_pins.id.desc() : s::vboard_pins.id.asc();
  Select out = select({pin_sql::pin_columns()}).from(pin_sql::membership_join());
  if (query.offset) {
    out.where(query.reverse ? s::vboard_pins.id < *query.offset
                            : s::vboard_pins.id > *query.offset);
  }
  out.where(s::vboard_pins.board_id == query.scope.id);
  if (auto w = pin_sql::window(query)) out.where(std::move(*w));
  return out.order_by(order).limit(query.limit);
}

Statement with_list(std::string sql, std::pair<int, std::int64_t> list) {
  Statement out = raw_sql(std::move(sql));
  out.binds = {Value::integer(store::Kind::Int64, list.first),
               Value::integer(store::Kind::Int64, list.second)};
  return out;
}

}  // namespace

std::optional<std::pair<int, std::int64_t>> day_list(const Scope& scope) {
  namespace d = s::pin_days;
  switch (scope.kind) {
    case Kind::All:
      return std::pair{d::kAllPins, std::int64_t{0}};
    case Kind::Uncategorized:
      return std::pair{d::kNoBoard, std::int64_t{0}};
    case Kind::Localized:
      return std::pair{d::kLocalPins, std::int64_t{0}};
    case Kind::Deleted:
      return std::pair{d::kBoardPins, models::Pin::kDeletedBoard};
    case Kind::InBoard:
      return std::pair{d::kBoardPins, scope.id};
    case Kind::NotSynced:
      return std::pair{d::kUnsynced, std::int64_t{0}};
    case Kind::Pinned:
      return std::nullopt;
  }
  return std::nullopt;
}

Statement search(const Query& query) {
  if (query.scope.kind == Kind::Pinned) return pinned(query);
  if (query.section || query.segment) return windowed(query);
  return pin_sql::search(query);
}

std::optional<std::pair<int, std::int64_t>> walked_list(const Query& query) {
  if (!pin_sql::window_range(query) || query.limit < 0) return std::nullopt;
  return day_list(query.scope);
}

Statement window_days(std::pair<int, std::int64_t> list, const Query& query) {
  const auto [start, end] = *pin_sql::window_range(query);
  // A text at or after the start's text begins with ten characters at or after the start's
  // ten, and one before the end's with ten at or before the end's: every pin of the window, of
  // any text, lies on a day from the start's to the end's.
  // Two searches of the key: an OR of the two would read all the list's days.
  Statement out = with_list(
      "SELECT day FROM pin_days WHERE scope = ?1 AND board = ?2 AND day = '' UNION ALL SELECT day "
      "FROM pin_days WHERE scope = ?1 AND board = ?2 AND day BETWEEN ?3 AND ?4 ORDER BY day",
      list);
  out.binds.push_back(bound_day(start));
  out.binds.push_back(bound_day(end));
  return out;
}

namespace {

// `out` (a SELECT of pins' columns) narrowed to the first page of `query` among its list's pins
// of one day of the window, in the page's order. The window's terms read only what the day
// index holds, so a pin outside the window is passed over on its index entry.
Statement on_day(Select out, const Query& query, const std::string& day) {
  const auto [start, end] = *pin_sql::window_range(query);
  out.from(s::pins);
  if (auto scope = pin_sql::scope_condition(query.scope)) out.where(std::move(*scope));
  out.where(Cond{day_sql() + " = ?", {day_value(day)}});
  if (query.offset) {
    out.where(query.reverse ? s::pins.id < *query.offset : s::pins.id > *query.offset);
  }
  out.where(unindexed(s::pins.created_at >= start) && unindexed(s::pins.created_at < end));
  return out.order_by(id_order(query.reverse)).limit(query.limit);
}

}  // namespace

Statement day_page(const Query& query, const std::string& day) {
  return on_day(select({s::pins.id}), query, day);
}

Statement day_cells(const Query& query, const std::string& day) {
  return on_day(select(pin_sql::cell_columns()), query, day);
}

Statement segment_times(const Scope& scope, const Section& section) {
  if (scope.kind == Kind::Pinned) return pin_sql::segment_times(scope, section);
  const auto [start, end] = section.time_range();
  return in_time_range(select({s::pins.created_at}).from(s::pins), scope, start, end);
}

Statement count_created(const Scope& scope, const models::Timestamp& start,
                        const models::Timestamp& end) {
  return in_time_range(select({count_star()}).from(s::pins), scope, start, end);
}

Statement count_created_on(const Scope& scope, const models::Timestamp& start,
                           const models::Timestamp& end) {
  // All pins: the range's entries of the common time index are fewer than the day's.
  if (scope.kind == Kind::All) return count_created(scope, start, end);
  Select out = select({count_star()}).from(s::pins);
  if (auto cond = pin_sql::scope_condition(scope)) out.where(std::move(*cond));
  out.where(Cond{day_sql() + " = ?", {bound_day(start)}});
  return out.where(unindexed(s::pins.created_at >= start) && unindexed(s::pins.created_at < end));
}

Statement counted(std::pair<int, std::int64_t> list) {
  return with_list(fmt::format("SELECT pins FROM pin_days WHERE scope = ? AND board = ? AND day = "
                               "'{}'",
                               s::pin_days::kTotal),
                   list);
}

Statement days(std::pair<int, std::int64_t> list) {
  return with_list("SELECT day, pins FROM pin_days WHERE scope = ? AND board = ? AND day < '" +
                       std::string(s::pin_days::kTotal) + "' ORDER BY day",
                   list);
}

Statement months_created(const Scope& scope, const models::Timestamp& start,
                         const models::Timestamp& end) {
  Select out = select({count_star(), SelectItem("strftime('%Y-%m', " + s::pins.created_at.sql() +
                                                ", 'localtime') AS month")})
                   .from(s::pins);
  Statement stmt = in_time_range(std::move(out), scope, start, end);
  stmt.sql += " GROUP BY month";
  return stmt;
}

}  // namespace tuvel_library::store::pin_plans
