#pragma once

// The query state of one pin list: its filters, the page size, where the last page ended,
// whether more pins remain and the ids a full-text search found. Every operation that queries
// is given the route being shown, whose match gives the list's scope. Lists run newest pin
// first and are paged by the id of the last pin shown. Main thread only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/library/add_filters.h"
#include "core/rpc/route.h"
#include "library/error/error.h"
#include "library/store/filter.h"
#include "library/store/pin.h"
#include "library/store/pin_query.h"
#include "library/store/pin_timeline.h"

namespace tuvel_core {
struct EventContext;
}

namespace tuvel_core::library::loader {

using router::route::Route;
using tuvel_library::models::PinCell;
namespace store = tuvel_library::store;

template <class T>
using Result = std::expected<T, tuvel_library::error::Error>;

class Loader {
 public:
  // No offset, no total, no search ids, more pins expected.
  Loader(std::vector<Filter> filters, std::uint64_t page_size);
  Loader(Loader&&) = default;
  Loader& operator=(Loader&&) = default;

  // A loader of the same list that starts from its first page: same page size, filters and
  // search ids; no offset, no total, more pins expected.
  Loader copy() const;

  const std::vector<Filter>& filters() const { return filters_; }
  // Each is true when the list changed (`del_filters` always is; `clear_filters` is false when
  // it was empty). None of them clears the loader: the owner does after a change.
  bool set_filters(std::span<const Filter> filters);
  bool add_filters(std::span<const Filter> filters);
  bool del_filters(std::span<const Filter> filters);
  bool clear_filters();

  bool have_more() const { return has_more_; }
  std::uint64_t limit() const { return limit_; }
  std::optional<std::int64_t> offset() const { return offset_; }
  std::optional<std::uint64_t> total() const { return total_; }
  const std::optional<std::vector<std::int64_t>>& ids() const { return ids_; }

  // Back to the first page; the search runs again on the next filtered read. Filters, page size
  // and the recorded total stay.
  void clear();

  store::Query build_query(const Route& route) const;
  // The next page: from the database without filters, else from the search's ids. Empty at once
  // when no more pins are expected.
  Result<std::vector<PinCell>> search(EventContext& ctx, const Route& route);
  // The list's size; never fails (a failed count is 0).
  std::uint64_t count(EventContext& ctx, const Route& route);
  // The months of the list, newest first; records their total.
  Result<std::vector<store::Section>> load_sections(EventContext& ctx, const Route& route);
  Result<std::vector<store::Segment>> load_segments(EventContext& ctx, const Route& route,
                                                    const store::Section& section) const;
  // All pins of one segment of the list, from the database, whatever the page size and offset.
  Result<std::vector<PinCell>> load_cells(EventContext& ctx, const Route& route,
                                          const store::Segment& segment) const;
  Result<std::vector<std::int64_t>> load_ids(EventContext& ctx, const Route& route,
                                             std::int64_t lower, std::int64_t upper) const;

 private:
  Loader(const Loader&) = default;

  // Runs the full-text search unless its ids are cached.
  Result<void> ensure_ids(EventContext& ctx, const Route& route);
  Result<std::vector<PinCell>> search_ids(EventContext& ctx);

  std::optional<std::int64_t> offset_;
  std::uint64_t limit_;
  std::optional<std::uint64_t> total_;
  std::vector<Filter> filters_;
  std::optional<std::vector<std::int64_t>> ids_;
  bool has_more_ = true;
};

// The scope of a pin list by its route: uncategorized, deleted, localized, a board's or the
// pinned pins; every pin for any other route.
store::QueryBuilder& apply_scope(store::QueryBuilder& builder, const Route& route);

}  // namespace tuvel_core::library::loader
