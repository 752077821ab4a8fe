/*
 * Turns id texts into numbers and hands out the pins of an action one at a time. Both factories
 * fill the same fields, and `next` serves either kind: it drains the queue first and asks the
 * loader for more only if there is one.
 */
#include "core/library/selection.h"

#include "base/json/ids.h"

namespace tuvel_core::library::selection {

std::vector<std::int64_t> read_ids(std::span<const std::string> texts) {
  std::vector<std::int64_t> ids;
  ids.reserve(texts.size());
  for (const auto& text : texts) {
    if (auto id = tuvel_base::json::parse_i64(text)) ids.push_back(*id);
  }
  return ids;
}

PinSelection PinSelection::include(std::vector<std::int64_t> ids) {
  PinSelection out;
  out.len_ = ids.size();
  out.queue_.assign(ids.begin(), ids.end());
  return out;
}

PinSelection PinSelection::exclude(std::uint64_t count, std::span<const std::int64_t> excluded,
                                   loader::Loader loader, Route route) {
  PinSelection out;
  out.len_ = count;
  out.excluded_.insert(excluded.begin(), excluded.end());
  out.loader_.emplace(std::move(loader));
  // Set together with `loader_`, as `next` dereferences the route after testing only the loader.
  out.route_ = std::move(route);
  return out;
}

std::expected<std::optional<std::int64_t>, error::Error> PinSelection::next(EventContext& ctx) {
  for (;;) {
    while (!queue_.empty()) {
      const std::int64_t id = queue_.front();
      queue_.pop_front();
      if (!excluded_.contains(id)) return id;
    }
    // Reached with an empty queue. If a page holds just 3 and 5 and both are excluded, the outer
    // loop reads another page instead of ending early.
    if (!loader_) return std::nullopt;
    auto page = loader_->search(ctx, *route_);
    if (!page) return std::unexpected(error::Error::library(std::move(page.error())));
    if (page->empty()) return std::nullopt;
    for (const auto& cell : *page) queue_.push_back(cell.id);
  }
}

}  // namespace tuvel_core::library::selection
