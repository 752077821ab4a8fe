/*
 * Turns a pin request into SQL statements without running them. The page search and the id-range
 * search share one assembly step, which joins the scope's condition, an id condition and the time
 * window; the counts and the month's times apply the scope themselves. Virtual boards take a
 * different path throughout: their members are found through vboard_pins and timed by added_at,
 * where other scopes test columns of pins and use created_at.
 */
#include "library/store/pin_statements.h"

#include <fmt/format.h>

#include "library/schema/tables.h"
#include "library/store/record_values.h"

namespace tuvel_library::store::pin_sql {

namespace s = schema;
using Kind = Scope::Kind;

// Joins the column names with commas once, on the first call; later calls return a reference to
// that same item.
const SelectItem& pin_columns() {
  static const SelectItem item = [] {
    std::string text;
    for (const ColumnRef& c : s::pins.all().columns) {
      if (!text.empty()) text += ", ";
      text += c.sql();
    }
    return SelectItem(std::move(text));
  }();
  return item;
}

namespace {

Order id_order(bool reverse) { return reverse ? s::pins.id.desc() : s::pins.id.asc(); }

}  // namespace

Source membership_join() {
  return left_join(s::pins, s::vboard_pins, s::vboard_pins.id == s::pins.id);
}

// The section wins when both are set, and the segment is then ignored. The range is half-open: a
// pin created exactly at the end belongs to the next window.
std::optional<std::pair<models::Timestamp, models::Timestamp>> window_range(const Query& query) {
  if (query.section) return query.section->time_range();
  if (query.segment) return query.segment->time_range();
  return std::nullopt;
}

std::optional<Cond> window(const Query& query) {
  const auto range = window_range(query);
  if (!range) return std::nullopt;
  if (query.scope.kind == Kind::Pinned) {
    return s::vboard_pins.added_at >= range->first && s::vboard_pins.added_at < range->second;
  }
  return s::pins.created_at >= range->first && s::pins.created_at < range->second;
}

namespace {

// Source, scope, the given id condition, membership and window, in this order.
Select scoped(Select select, const Query& query, std::optional<Cond> ids) {
  // A pin without a membership comes out of the left join with a NULL board_id, which equals no
  // id, so the board_id term below drops it. Without that term a virtual board's page would list
  // every pin.
  const bool pinned = query.scope.kind == Kind::Pinned;
  select.from(pinned ? membership_join() : Source{TableRef(s::pins).sql()});
  if (auto scope = scope_condition(query.scope)) select.where(std::move(*scope));
  if (ids) select.where(std::move(*ids));
  if (pinned) select.where(s::vboard_pins.board_id == query.scope.id);
  if (auto w = window(query)) select.where(std::move(*w));
  select.order_by(id_order(query.reverse));
  return select;
}

// The comparison is strict, so the last pin the caller has is not repeated: offset 120 gives ids
// below 120 in reverse and above 120 otherwise.
std::optional<Cond> paging(std::optional<std::int64_t> offset, bool reverse) {
  if (!offset) return std::nullopt;
  return reverse ? s::pins.id < *offset : s::pins.id > *offset;
}

}  // namespace

Select select_pins() { return std::move(select({pin_columns()}).from(s::pins)); }

const std::vector<ColumnRef>& cell_columns() {
  static const std::vector<ColumnRef> columns = {
      s::pins.id,         s::pins.remote_id,     s::pins.board_id,    s::pins.created_at,
      s::pins.is_private, s::pins.is_local,      s::pins.status,      s::pins.file_location,
      s::pins.file_name,  s::pins.file_bucket,   s::pins.file_key,    s::pins.img_type,
      s::pins.img_width,  s::pins.img_height,    s::pins.img_frames,  s::pins.img_palette};
  return columns;
}

Statement file_urls(std::span<const std::int64_t> ids) {
  return select({s::pins.id, s::pins.file_url}).from(s::pins).where(in_list(s::pins.id, ids));
}

// The statement is built on the first call and its text reused; each call supplies both values, in
// the order of the terms: the id, then the limit.
Statement by_id(std::int64_t id) {
  static const Statement built = select_pins().where(s::pins.id == std::int64_t{0}).limit(1);
  return with_values(built, {value_of(s::pins.id, id), Value::integer(store::Kind::Int64, 1)});
}

Statement by_remote_id(std::int64_t remote_id) {
  return select_pins().where(s::pins.remote_id == remote_id).limit(1);
}

Statement by_ids(std::span<const std::int64_t> ids) {
  return select_pins().where(in_list(s::pins.id, ids));
}

// For Pinned, none does not mean unrestricted: the caller must add the vboard_pins.board_id term
// itself, as the searches and counts here do.
std::optional<Cond> scope_condition(const Scope& scope) {
  switch (scope.kind) {
    case Kind::All:
    case Kind::Pinned:
      return std::nullopt;
    case Kind::Uncategorized:
      return s::pins.board_id.is_null();
    case Kind::Localized:
      return s::pins.is_local == std::int16_t{1};
    case Kind::Deleted:
      return s::pins.board_id == std::int64_t{-1};
    case Kind::InBoard:
      return s::pins.board_id == scope.id;
    case Kind::NotSynced:
      // Both terms are needed: a NULL remote_id alone would also let in local-only pins, which
      // belong to Localized.
      return s::pins.remote_id.is_null() && s::pins.is_local == std::int16_t{0};
  }
  return std::nullopt;
}

// For board 7, offset 120, limit 50 in reverse this reads board_id = 7 and id < 120, by descending
// id, at most 50 rows.
Statement search(const Query& query) {
  return scoped(select({pin_columns()}), query, paging(query.offset, query.reverse))
      .limit(query.limit);
}

// The id range takes the place of paging, so the query's offset and limit are ignored while its
// direction still orders the ids. Adjoining ranges such as [0, 1000) and [1000, 2000) share no id.
Statement search_ids(const Query& query, std::int64_t lower, std::int64_t upper) {
  return scoped(select({s::pins.id}), query, s::pins.id >= lower && s::pins.id < upper);
}

Statement count(const Query& query) {
  Select out = select({count_star()});
  if (query.scope.kind == Kind::Pinned) {
    out.from(s::vboard_pins).where(s::vboard_pins.board_id == query.scope.id);
  } else {
    out.from(s::pins);
    if (auto scope = scope_condition(query.scope)) out.where(std::move(*scope));
  }
  // The aggregate yields a single row, so this limit does not cap the number of pins counted.
  return out.limit(1);
}

Statement count_length(const Query& query) {
  Select out = select({SelectItem("sum(" + s::pins.file_length.sql() + ")")});
  if (query.scope.kind == Kind::Pinned) {
    // Unlike the plain count, this needs the join, since file_length is a column of pins.
    out.from(membership_join()).where(s::vboard_pins.board_id == query.scope.id);
  } else {
    out.from(s::pins);
    if (auto scope = scope_condition(query.scope)) out.where(std::move(*scope));
  }
  return out.limit(1);
}

Statement page(std::int64_t limit, std::optional<std::int64_t> offset, bool reverse) {
  Select out = select_pins();
  if (auto p = paging(offset, reverse)) out.where(std::move(*p));
  return out.order_by(id_order(reverse)).limit(limit);
}

// Months follow the machine's local time: at UTC+8 a pin stored as 20:00 UTC on 31 January counts
// for February. A time strftime cannot read gives a NULL month, a group of its own that sorts
// first.
Statement sections(const Scope& scope) {
  constexpr std::string_view kHead =
      "SELECT count(*) AS count, strftime('%Y-%m', created_at, 'localtime') AS month\n"
      "                 FROM pins ";
  constexpr std::string_view kPinnedHead =
      "SELECT count(*) AS count, strftime('%Y-%m', vboard_pins.added_at, 'localtime') AS month\n"
      "                 FROM (pins LEFT OUTER JOIN vboard_pins ON vboard_pins.id = pins.id) ";
  std::string condition;
  switch (scope.kind) {
    case Kind::All:
      break;
    case Kind::Uncategorized:
      condition = "WHERE board_id IS NULL";
      break;
    case Kind::Localized:
      condition = "WHERE is_local = 1";
      break;
    case Kind::Deleted:
      condition = "WHERE board_id = -1";
      break;
    case Kind::InBoard:
      condition = fmt::format("WHERE board_id = {}", scope.id);
      break;
    case Kind::Pinned:
      condition = fmt::format("WHERE vboard_pins.board_id = {}", scope.id);
      break;
    case Kind::NotSynced:
      condition = "WHERE remote_id IS NULL AND is_local = 0";
      break;
  }
  Statement out = raw_sql(fmt::format("{}{} GROUP BY month ORDER BY month",
                                      scope.kind == Kind::Pinned ? kPinnedHead : kHead, condition));
  // One text per board: not worth a place in the statement cache.
  out.cacheable = scope.kind != Kind::InBoard && scope.kind != Kind::Pinned;
  return out;
}

Statement segment_times(const Scope& scope, const Section& section) {
  const auto [start, end] = section.time_range();
  if (scope.kind == Kind::Pinned) {
    return select({s::vboard_pins.added_at})
        .from(s::vboard_pins)
        .where(s::vboard_pins.board_id == scope.id)
        .where(s::vboard_pins.added_at >= start && s::vboard_pins.added_at < end)
        .order_by(s::vboard_pins.added_at);
  }
  // These times come in id order, not time order as the membership times above do, so a caller
  // that needs them ascending has to sort.
  Select out = select({s::pins.created_at}).from(s::pins);
  if (auto cond = scope_condition(scope)) out.where(std::move(*cond));
  return out.where(s::pins.created_at >= start && s::pins.created_at < end)
      .order_by(s::pins.id.asc());
}

}  // namespace tuvel_library::store::pin_sql
