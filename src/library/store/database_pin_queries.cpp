// Pin lists: the pages of a query, its ids in a range, counts, the walk through all pins, and
// the month sections and day segments of the timeline.

#include <algorithm>
#include <functional>
#include <iterator>
#include <span>

#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/pin_months.h"
#include "library/store/pin_plans.h"
#include "library/store/pin_statements.h"
#include "library/store/record_values.h"

namespace tuvel_library::store {

namespace {

namespace s = schema;
using error::Error;
using models::Pin;

std::expected<std::int64_t, Error> read_number(const Database& db, const Statement& stmt) {
  auto n = db.with_conn([&](Connection& c) {
    return c.query_first(stmt, [](Row& r) { return r.next<std::optional<std::int64_t>>(); });
  });
  if (!n) return std::unexpected(Error(std::move(n.error())));
  return n->value_or(std::nullopt).value_or(0);
}

// The most days a window's page is read from day by day (a month has up to 32).
constexpr std::size_t kMaxWalkedDays = 64;

// The list's days of the query's window, or none when the page is not read day by day: more
// days than kMaxWalkedDays, or a created_at that its first characters do not place (day "").
std::expected<std::optional<std::vector<std::string>>, SqlError> window_days(
    Connection& c, std::pair<int, std::int64_t> list, const Query& query) {
  auto days =
      c.query(pin_plans::window_days(list, query), [](Row& r) { return r.next<std::string>(); });
  if (!days) return std::unexpected(std::move(days.error()));
  if (days->size() > kMaxWalkedDays || (!days->empty() && days->front().empty())) {
    return std::nullopt;
  }
  return std::move(*days);
}

// By id in the query's direction. A page of one day comes in that order already: sorting it
// anyway moved every pin (a few hundred bytes of fields) out and back in its final pass.
void sort_page(std::vector<Pin>& pins, bool reverse) {
  if (reverse) {
    if (!std::ranges::is_sorted(pins, std::greater<>(), &Pin::id)) {
      std::ranges::sort(pins, std::greater<>(), &Pin::id);
    }
  } else if (!std::ranges::is_sorted(pins, std::less<>(), &Pin::id)) {
    std::ranges::sort(pins, std::less<>(), &Pin::id);
  }
}

}  // namespace

std::expected<std::vector<Pin>, Error> Database::search_pins(const Query& query) const {
  const auto list = pin_plans::walked_list(query);
  if (impl_->pin_days && list) {
    // One read transaction: the days, their pages and the pins are read from the same pins.
    auto walked = transaction(
        [&](Connection& c) -> std::expected<std::optional<std::vector<Pin>>, SqlError> {
          auto days = window_days(c, *list, query);
          if (!days) return std::unexpected(std::move(days.error()));
          if (!*days) return std::nullopt;
          // The first page of every day, then the first page of them all.
          std::vector<std::int64_t> ids;
          for (const std::string& day : **days) {
            auto page = c.query(pin_plans::day_page(query, day),
                                [](Row& r) { return r.next<std::int64_t>(); });
            if (!page) return std::unexpected(std::move(page.error()));
            ids.insert(ids.end(), page->begin(), page->end());
          }
          if (query.reverse) {
            std::ranges::sort(ids, std::greater<>());
          } else {
            std::ranges::sort(ids);
          }
          if (ids.size() > static_cast<std::size_t>(query.limit)) ids.resize(query.limit);
          // The page's pins in few statements (one per chunk of ids), then in the page's order.
          std::vector<Pin> pins;
          pins.reserve(ids.size());
          constexpr auto kChunk = static_cast<std::size_t>(kVariableLimit);
          for (std::size_t at = 0; at < ids.size(); at += kChunk) {
            const std::span<const std::int64_t> part(ids.data() + at,
                                                     std::min(kChunk, ids.size() - at));
            auto read = c.query(pin_sql::by_ids(part), Pin::from_row);
            if (!read) return std::unexpected(std::move(read.error()));
            std::ranges::move(*read, std::back_inserter(pins));
          }
          sort_page(pins, query.reverse);
          return pins;
        });
    if (!walked) return std::unexpected(Error(std::move(walked.error())));
    if (*walked) return std::move(**walked);
  }
  const Statement stmt = pin_plans::search(query);
  return with_conn([&](Connection& c) { return c.query(stmt, Pin::from_row); });
}

std::expected<std::vector<Pin>, Error> Database::search_cell_pins(const Query& query) const {
  const auto list = pin_plans::walked_list(query);
  if (!impl_->pin_days || !list) return search_pins(query);
  // One read transaction, as in search_pins. Each day's page is read whole along the day's
  // index, one cached statement a day (all pins: off the entries of idx_pins_day_cells alone):
  // a page of a day holds the page's pins of that day, and the first of all those pins are the
  // first of the pages' ids.
  auto walked = transaction(
      [&](Connection& c) -> std::expected<std::optional<std::vector<Pin>>, SqlError> {
        auto days = window_days(c, *list, query);
        if (!days) return std::unexpected(std::move(days.error()));
        if (!*days) return std::nullopt;
        std::vector<Pin> pins;
        for (const std::string& day : **days) {
          auto page = c.query(pin_plans::day_cells(query, day), Pin::from_cell_row);
          if (!page) return std::unexpected(std::move(page.error()));
          if (pins.empty()) {
            pins = std::move(*page);
          } else {
            std::ranges::move(*page, std::back_inserter(pins));
          }
        }
        sort_page(pins, query.reverse);
        if (pins.size() > static_cast<std::size_t>(query.limit)) {
          pins.erase(pins.begin() + query.limit, pins.end());
        }
        // The file_url of the pins whose master it names, by id (the page is in id order).
        std::vector<std::int64_t> local;
        for (const Pin& pin : pins) {
          if (pin.file_location == models::FileLocation::Local) local.push_back(pin.id);
        }
        constexpr auto kChunk = static_cast<std::size_t>(kVariableLimit);
        for (std::size_t at = 0; at < local.size(); at += kChunk) {
          const std::span<const std::int64_t> part(local.data() + at,
                                                   std::min(kChunk, local.size() - at));
          auto urls = c.query(pin_sql::file_urls(part), [](Row& r) {
            const auto id = r.next<std::int64_t>();
            return std::pair{id, r.next<std::optional<std::string>>()};
          });
          if (!urls) return std::unexpected(std::move(urls.error()));
          for (auto& [id, url] : *urls) {
            const auto at_pin =
                query.reverse
                    ? std::ranges::lower_bound(pins, id, std::greater<>(), &Pin::id)
                    : std::ranges::lower_bound(pins, id, std::less<>(), &Pin::id);
            if (at_pin != pins.end() && at_pin->id == id) at_pin->file_url = std::move(url);
          }
        }
        return pins;
      });
  if (!walked) return std::unexpected(Error(std::move(walked.error())));
  if (*walked) return std::move(**walked);
  return search_pins(query);
}

std::expected<std::vector<std::int64_t>, Error> Database::search_pin_ids(const Query& query,
                                                                         std::int64_t lower,
                                                                         std::int64_t upper) const {
  const Statement stmt = pin_sql::search_ids(query, lower, upper);
  return with_conn(
      [&](Connection& c) { return c.query(stmt, [](Row& r) { return r.next<std::int64_t>(); }); });
}

std::expected<std::int64_t, Error> Database::count_pins(const Query& query) const {
  const auto list = pin_plans::day_list(query.scope);
  if (impl_->pin_days && list) return read_number(*this, pin_plans::counted(*list));
  return read_number(*this, pin_sql::count(query));
}

std::expected<std::int64_t, Error> Database::count_pins_length(const Query& query) const {
  return read_number(*this, pin_sql::count_length(query));
}

std::expected<std::vector<Pin>, Error> Database::get_pins(std::int64_t limit,
                                                          std::optional<std::int64_t> offset,
                                                          bool reverse) const {
  const Statement stmt = pin_sql::page(limit, offset, reverse);
  return with_conn([&](Connection& c) { return c.query(stmt, Pin::from_row); });
}

std::expected<Database::SyncedPinPage, Error> Database::get_synced_pins(std::int64_t after_row,
                                                                       std::int64_t limit) const {
  Statement stmt = raw_sql(
      "SELECT rowid, remote_id, remote_board_id, link, raw_text, tags, updated_at FROM pins "
      "WHERE rowid > ? AND remote_id IS NOT NULL AND is_local != 1 ORDER BY rowid LIMIT ?");
  stmt.binds = {bind_as<Kind::Int64>(after_row), bind_as<Kind::Int64>(limit)};
  stmt.row_limit = limit;
  SyncedPinPage out;
  auto rows = with_conn([&](Connection& c) {
    return c.query(stmt, [&](Row& r) {
      out.last_row = r.next<std::int64_t>();
      Pin pin;
      pin.remote_id = r.next<std::int64_t>();
      pin.remote_board_id = r.next<std::optional<std::int64_t>>();
      pin.link = r.next<std::optional<std::string>>();
      pin.raw_text = r.next<std::optional<std::string>>();
      pin.tags = r.next<std::optional<std::string>>();
      pin.updated_at = r.next<models::Timestamp>();
      return pin;
    });
  });
  if (!rows) return std::unexpected(Error(std::move(rows.error())));
  out.pins = std::move(*rows);
  return out;
}

std::expected<void, Error> Database::unmark_download_pins_with(
    std::string_view file_name, const models::Timestamp& created_at) const {
  const Statement stmt =
      update(s::pins)
          .set(s::pins.file_location.set(models::FileLocation::Remote))
          .where(s::pins.file_name == file_name && s::pins.created_at == created_at &&
                 s::pins.file_location == models::FileLocation::Library);
  auto r = with_conn([&](Connection& c) { return c.execute(stmt); });
  if (!r) return std::unexpected(Error(std::move(r.error())));
  return {};
}

std::expected<bool, Error> Database::has_library_master(std::string_view file_name,
                                                       const models::Timestamp& created_at,
                                                       std::int64_t other_than) const {
  const Statement stmt = select({s::pins.id})
                             .from(s::pins)
                             .where(s::pins.file_name == file_name &&
                                    s::pins.created_at == created_at &&
                                    s::pins.file_location == models::FileLocation::Library &&
                                    s::pins.id != other_than)
                             .limit(1);
  auto found = with_conn([&](Connection& c) {
    return c.query_first(stmt, [](Row& r) { return r.next<std::int64_t>(); });
  });
  if (!found) return std::unexpected(Error(std::move(found.error())));
  return found->has_value();
}

std::expected<std::vector<Section>, Error> Database::load_pin_sections(const Query& query) const {
  // One read transaction: the day counts and the counts that split them see the same pins.
  auto counted = transaction(
      [&](Connection& c) -> std::expected<std::optional<std::vector<Section>>, SqlError> {
        if (!impl_->pin_days) return std::nullopt;
        return counted_months(c, query.scope);
      });
  if (!counted) return std::unexpected(Error(std::move(counted.error())));
  if (*counted) return std::move(**counted);

  const Statement stmt = pin_sql::sections(query.scope);
  auto rows = with_conn([&](Connection& c) { return c.query(stmt, PinSection::from_row); });
  if (!rows) return std::unexpected(Error(std::move(rows.error())));
  std::vector<Section> out;
  out.reserve(rows->size());
  for (const PinSection& row : *rows) {
    auto section = row.to_section();
    if (!section) return std::unexpected(Error(SqlError::decode(1, "Invalid month " + row.month)));
    out.push_back(*section);
  }
  return out;
}

std::expected<std::vector<Segment>, Error> Database::load_pin_segments(
    const Query& query, const Section& section) const {
  const Statement stmt = pin_plans::segment_times(query.scope, section);
  auto times = with_conn([&](Connection& c) {
    return c.query(stmt, [](Row& r) { return r.next<models::Timestamp>(); });
  });
  if (!times) return std::unexpected(Error(std::move(times.error())));
  return cut_segments(std::move(*times));
}

}  // namespace tuvel_library::store
