#pragma once

// What the user has selected. `Selection` is a page's selection while the user clicks: either
// the chosen ids, or every item of the list but the ids in the set. `PinSelection` is the set of
// pins one action works on, read one id at a time; a selection of a whole list keeps a copy of
// the list's loader and pages through the list while it is read, never expanding it into ids.
// Main thread only.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/library/loader.h"
#include "core/rpc/route.h"
#include "library/event_loop/selection_op.h"

namespace tuvel_core {
struct EventContext;
}

namespace tuvel_core::library::selection {

using router::route::Route;
using tuvel_library::event_loop::SelectionOp;

template <class T>
class Selection {
 public:
  enum class Form : std::uint8_t {
    // The set holds the chosen ids.
    Include,
    // Every item is selected but the ids in the set.
    Exclude,
  };

  Form form() const { return form_; }
  bool is_include() const { return form_ == Form::Include; }
  // In `Exclude` these are the left-out ids. No defined order.
  const std::unordered_set<T>& items() const { return set_; }
  std::vector<T> get_items() const { return std::vector<T>(set_.begin(), set_.end()); }

  bool is_selected(const T& id) const { return set_.contains(id) == (form_ == Form::Include); }

  void clear() {
    form_ = Form::Include;
    set_.clear();
  }

  // Takes the id out of the selection (an item that left the list).
  void remove(const T& id) {
    if (form_ == Form::Include) {
      set_.erase(id);
    } else {
      set_.insert(id);
    }
  }

  // One operation of the front end. `order` is the list's items in display order; only a range
  // selection reads it.
  void update(SelectionOp op, std::vector<T> ids, std::optional<std::vector<T>> order = {}) {
    switch (op) {
      case SelectionOp::Clear:
        clear();
        break;
      case SelectionOp::Toggle:
        // Id by id: an id given twice ends as it was.
        for (auto& id : ids) {
          if (!set_.erase(id)) set_.insert(std::move(id));
        }
        break;
      case SelectionOp::Select:
        for (auto& id : ids) select_one(std::move(id));
        break;
      case SelectionOp::Deselect:
        for (auto& id : ids) remove(id);
        break;
      case SelectionOp::Exclusive:
        form_ = Form::Include;
        set_ = std::unordered_set<T>(std::make_move_iterator(ids.begin()),
                                     std::make_move_iterator(ids.end()));
        break;
      case SelectionOp::SelectRange:
        if (form_ == Form::Include && !ids.empty() && order) select_range(ids.front(), *order);
        break;
      case SelectionOp::SelectAll:
        form_ = Form::Exclude;
        set_.clear();
        break;
    }
  }

 private:
  void select_one(T id) {
    if (form_ == Form::Include) {
      set_.insert(std::move(id));
    } else {
      set_.erase(id);
    }
  }

  // From the nearest selected item before the target (else after it) to the target; only the
  // target when nothing near is selected.
  void select_range(const T& target, const std::vector<T>& order) {
    const auto at = std::find(order.begin(), order.end(), target);
    if (at == order.end()) return;
    auto first = at;
    auto last = at;
    auto before = std::find_if(std::make_reverse_iterator(at), order.rend(),
                               [this](const T& id) { return set_.contains(id); });
    if (before != order.rend()) {
      first = std::prev(before.base());
    } else if (auto after = std::find_if(std::next(at), order.end(),
                                         [this](const T& id) { return set_.contains(id); });
               after != order.end()) {
      last = after;
    }
    for (auto it = first; it <= last; ++it) set_.insert(*it);
  }

  Form form_ = Form::Include;
  std::unordered_set<T> set_;
};

// The ids of a selection message, sent as texts: each that reads whole as a decimal signed 64-bit
// number, in order; the others are skipped.
std::vector<std::int64_t> read_ids(std::span<const std::string> texts);

class PinSelection {
 public:
  // The ids in their order, repeated ones as often as given.
  static PinSelection include(std::vector<std::int64_t> ids);
  // Every pin of the route's list but the excluded ones, read page by page through `loader`.
  // `count` is the size the action shows.
  static PinSelection exclude(std::uint64_t count, std::span<const std::int64_t> excluded,
                              loader::Loader loader, Route route);

  std::uint64_t len() const { return len_; }
  // The next id; none once the selection is exhausted. A failed page read is returned, and the
  // next call asks for that page again.
  std::expected<std::optional<std::int64_t>, error::Error> next(EventContext& ctx);

  bool is_query() const { return loader_.has_value(); }

 private:
  PinSelection() = default;

  std::uint64_t len_ = 0;
  std::deque<std::int64_t> queue_;
  std::unordered_set<std::int64_t> excluded_;
  std::optional<loader::Loader> loader_;
  std::optional<Route> route_;
};

}  // namespace tuvel_core::library::selection
