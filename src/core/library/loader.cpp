/*
 * Turns a route and a filter list into pin queries and walks the results page by page. Without
 * filters the database is asked for each page directly; with filters a search supplies the list's
 * ids once, and pages are cut from that cached list. Both ways share offset_, the id of the last
 * pin returned, and has_more_, which stops reading at the end. After a filter change the owner has
 * to call clear, because ids_ is reused whatever filters_ now holds. Sections, segments, cells and
 * id ranges go to the library with queries built the same way.
 */
#include "core/library/loader.h"

#include <algorithm>
#include <variant>

#include "base/log.h"
#include "base/saturate.h"
#include "core/event_context.h"
#include "library/library.h"

namespace tuvel_core::library::loader {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::loader";

using router::route::RouteMatch;

}  // namespace

// Tests the route's match one alternative at a time; only a board needs its value, so it is
// fetched with get_if. A match that fits none falls through to all().
store::QueryBuilder& apply_scope(store::QueryBuilder& builder, const Route& route) {
  const auto& page = route.page.value;
  if (std::holds_alternative<RouteMatch::PinsUncategorized>(page)) return builder.uncategorized();
  if (std::holds_alternative<RouteMatch::PinsDeleted>(page)) return builder.deleted();
  if (std::holds_alternative<RouteMatch::PinsLocalized>(page)) return builder.localized();
  if (const auto* board = std::get_if<RouteMatch::PinsBoard>(&page)) {
    return builder.board(board->board_id);
  }
  if (std::holds_alternative<RouteMatch::PinsPinned>(page)) return builder.pinned();
  return builder.all();
}

Loader::Loader(std::vector<Filter> filters, std::uint64_t page_size)
    : limit_(page_size), filters_(std::move(filters)) {}

// Builds through the public constructor, so offset_, total_ and has_more_ take their defaults,
// then carries over ids_ to spare the new loader a second search.
Loader Loader::copy() const {
  Loader out(filters_, limit_);
  out.ids_ = ids_;
  return out;
}

// Merges into an empty list with the same helper add_filters uses, so both produce comparable
// lists. The loader:: prefix is required, since the member of that name hides the free function.
bool Loader::set_filters(std::span<const Filter> filters) {
  auto next = loader::add_filters({}, filters);
  if (next == filters_) return false;
  filters_ = std::move(next);
  return true;
}

bool Loader::add_filters(std::span<const Filter> filters) {
  auto next = loader::add_filters(filters_, filters);
  if (next == filters_) return false;
  filters_ = std::move(next);
  return true;
}

bool Loader::del_filters(std::span<const Filter> filters) {
  loader::del_filters(filters_, filters);
  return true;
}

bool Loader::clear_filters() {
  if (filters_.empty()) return false;
  filters_.clear();
  return true;
}

// All three go together: a kept offset would start the list midway, and has_more_ left false would
// make search return nothing.
void Loader::clear() {
  ids_.reset();
  offset_.reset();
  has_more_ = true;
}

store::Query Loader::build_query(const Route& route) const {
  store::QueryBuilder builder;
  builder.offset(offset_).limit(tuvel_base::saturate_cast<std::int32_t>(limit_));
  apply_scope(builder, route);
  if (!filters_.empty()) builder.filters(filters_);
  return builder.build();
}

// An empty result is cached too, as ids_ then holds an empty vector. A failure leaves ids_ unset,
// so the next call searches again.
Result<void> Loader::ensure_ids(EventContext& ctx, const Route& route) {
  if (ids_) return {};
  auto found = ctx.lib().index_search_pins(build_query(route));
  if (!found) return std::unexpected(std::move(found.error()));
  ids_ = std::move(*found);
  return {};
}

// Requires ids_ to be set, which search ensures by calling ensure_ids first.
Result<std::vector<PinCell>> Loader::search_ids(EventContext& ctx) {
  const auto& ids = *ids_;
  auto next = ids.begin();
  if (offset_) {
    const auto at = std::find(ids.begin(), ids.end(), *offset_);
    // An offset that is no longer among the ids gives an empty page rather than starting over.
    next = at == ids.end() ? ids.end() : at + 1;
  }
  std::vector<PinCell> page;
  page.reserve(limit_);
  // Ids whose pin is gone yield no cell, so the loop goes on until the page is full or the ids run
  // out. With a limit of 50 and 3 pins missing from the first 50, the second round takes 3 more
  // ids.
  while (page.size() < limit_ && next != ids.end()) {
    const auto take = std::min<std::size_t>(limit_ - page.size(), ids.end() - next);
    auto pins = ctx.lib().get_pins_by_ids(std::span<const std::int64_t>(&*next, take));
    if (!pins) return std::unexpected(std::move(pins.error()));
    next += static_cast<std::ptrdiff_t>(take);
    std::vector<tuvel_library::models::Pin> found;
    found.reserve(pins->size());
    for (auto& pin : *pins) {
      if (pin) found.push_back(std::move(*pin));
    }
    for (auto& cell : ctx.lib().pin_to_cells(std::move(found))) page.push_back(std::move(cell));
  }
  return page;
}

Result<std::vector<PinCell>> Loader::search(EventContext& ctx, const Route& route) {
  if (!has_more_) return std::vector<PinCell>{};
  Result<std::vector<PinCell>> page;
  if (filters_.empty()) {
    page = ctx.lib().db_search_pins(build_query(route));
  } else if (auto searched = ensure_ids(ctx, route); !searched) {
    return std::unexpected(std::move(searched.error()));
  } else {
    page = search_ids(ctx);
  }
  // On failure offset_ and has_more_ are untouched, so the same page can be asked for again.
  if (!page) return page;
  // A full page may also be the last one: with a limit of 50 and exactly 50 pins, has_more_ stays
  // true until the next call returns an empty page.
  has_more_ = page->size() >= limit_;
  if (!page->empty()) offset_ = page->back().id;
  return page;
}

std::uint64_t Loader::count(EventContext& ctx, const Route& route) {
  // A board's stored count follows its pins as they come and go (the board's count job); the
  // total its month sections summed when they were read does not.
  if (const auto board_id = route.get_board_id(); board_id && filters_.empty()) {
    if (auto board = ctx.lib().get_board(*board_id); board && *board) {
      return static_cast<std::uint64_t>(std::max<std::int32_t>((*board)->pin_count, 0));
    }
  }
  if (total_) return *total_;
  if (!filters_.empty()) {
    // A failed search counts as an empty list, as a failed database count does.
    if (auto searched = ensure_ids(ctx, route); !searched) {
      LOG_ERROR("Error counting pins: {}", searched.error().debug());
      return 0;
    }
    return ids_->size();
  }
  // No offset or limit is set here, so the whole scope is counted and not one page.
  store::QueryBuilder builder;
  apply_scope(builder, route);
  const auto counted = ctx.lib().count_pins(builder.build());
  if (!counted) return 0;
  // Clamped before the cast, because -1 would become an enormous unsigned number.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*counted, 0));
}

Result<std::vector<store::Section>> Loader::load_sections(EventContext& ctx, const Route& route) {
  auto sections = ctx.lib().load_pin_sections(build_query(route));
  if (!sections) {
    LOG_ERROR("Error loading pins sections: {}", sections.error().debug());
    return sections;
  }
  // total_ is replaced only after a successful read; a failed one keeps the earlier total for
  // count.
  std::uint64_t total = 0;
  for (const auto& section : *sections) total += section.count;
  total_ = total;
  std::reverse(sections->begin(), sections->end());
  return sections;
}

Result<std::vector<store::Segment>> Loader::load_segments(EventContext& ctx, const Route& route,
                                                          const store::Section& section) const {
  return ctx.lib().load_pin_segments(build_query(route), section);
}

Result<std::vector<PinCell>> Loader::load_cells(EventContext& ctx, const Route& route,
                                                const store::Segment& segment) const {
  // Every pin of the segment: the list's query narrowed to the segment's window, as many as the
  // segment counts (a fixed page would leave the pins of a long day unshown).
  store::Query query = build_query(route);
  // The segment is to be the only window, and the paging offset must not cut pins out of it. A
  // segment of 120 pins gets a limit of 120, and one counting 0 still gets 1.
  query.section.reset();
  query.segment = segment;
  query.offset.reset();
  query.limit = std::max<std::int32_t>(tuvel_base::saturate_cast<std::int32_t>(segment.count), 1);
  return ctx.lib().db_search_pins(query);
}

Result<std::vector<std::int64_t>> Loader::load_ids(EventContext& ctx, const Route& route,
                                                   std::int64_t lower, std::int64_t upper) const {
  return ctx.lib().db_search_pin_ids(build_query(route), lower, upper);
}

}  // namespace tuvel_core::library::loader
