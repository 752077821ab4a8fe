/*
 * Walks the pins with a cursor: one loop reads the pages, and the other two walks wrap their
 * visitor and hand it down to that loop. Errors and early stops come back up as return values.
 */
#include "library/jobs/pin_pages.h"

#include <optional>
#include <utility>

#include "library/store/database.h"

namespace tuvel_library::jobs {

std::expected<bool, error::Error> for_each_pin_page_while(
    const store::Database& db, std::int64_t page_size,
    const std::function<std::expected<bool, error::Error>(const std::vector<models::Pin>&)>&
        visit) {
  std::optional<std::int64_t> after;
  while (true) {
    auto page = db.get_pins(page_size, after, true);
    if (!page) return std::unexpected(std::move(page.error()));
    // Only an empty page ends the walk, not a short one: 250 pins at 100 a page take four reads
    // (100, 100, 50, 0). With no pins, `visit` is not called and the answer is true.
    if (page->empty()) return true;
    auto go_on = visit(*page);
    // One return serves both endings: the visitor's error, or its false.
    if (!go_on || !*go_on) return go_on;
    after = page->back().id;
  }
}

std::expected<void, error::Error> for_each_pin_page(
    const store::Database& db, std::int64_t page_size,
    const std::function<std::expected<void, error::Error>(const std::vector<models::Pin>&)>&
        visit) {
  auto walked = for_each_pin_page_while(
      db, page_size,
      [&](const std::vector<models::Pin>& page) -> std::expected<bool, error::Error> {
        if (auto r = visit(page); !r) return std::unexpected(std::move(r.error()));
        return true;
      });
  // The bool can be dropped: the wrapper above never answers false, so success means that every
  // page was visited.
  if (!walked) return std::unexpected(std::move(walked.error()));
  return {};
}

std::expected<void, error::Error> for_each_pin(
    const store::Database& db, std::int64_t page_size,
    const std::function<void(const models::Pin&)>& visit) {
  return for_each_pin_page(
      db, page_size,
      [&](const std::vector<models::Pin>& page) -> std::expected<void, error::Error> {
        for (const models::Pin& pin : page) visit(pin);
        return {};
      });
}

}  // namespace tuvel_library::jobs
