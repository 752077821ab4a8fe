/*
 * Drives a pin list by keeping one layout in step with the page's own count, title, selection and
 * inspector value. Events enter through handle_event, which passes scrolling, zoom and filters to
 * the layout, and library changes to on_library, where the layout's answer decides whether the
 * count and selection change too. What was learned is then written out as props by sync_state and
 * sync_info, and as the inspector by sync_inspector. Loading has to come before syncing, because
 * the sync methods write only what load_info and the layout already hold. A layout switch replaces
 * the layout object but leaves the selection and written routes in place.
 */
#include "core/library/pages/pins.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/inspector.h"
#include "core/library/layout/timeline.h"
#include "core/library/layout/waterfall.h"
#include "core/library/loader.h"
#include "core/router/router.h"
#include "core/rpc/event.h"
#include "library/library.h"

namespace tuvel_core::library::pages::pins {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::pages::pins";

using router::route::RouteMatch;
using tuvel_library::event_loop::Event;

// The title and the inspector "type" of a list that is not a board's.
struct ListInfo {
  const char* title;
  const char* type;
};

// A route that matches none of the four tests, a tag's list for example, gets the title and type
// of the full list.
ListInfo list_info(const RouteMatch& match) {
  const auto& page = match.value;
  if (std::holds_alternative<RouteMatch::PinsUncategorized>(page)) {
    return {"待整理采集", "library_uncategoried_pins"};
  }
  if (std::holds_alternative<RouteMatch::PinsDeleted>(page)) {
    return {"已删除采集", "library_deleted_pins"};
  }
  if (std::holds_alternative<RouteMatch::PinsLocalized>(page)) {
    return {"本地采集", "library_localized_pins"};
  }
  if (std::holds_alternative<RouteMatch::PinsPinned>(page)) return {"看板", "library_pinned_pins"};
  return {"全部采集", "library"};
}

// Read from the configuration at each call, so a mode stored after the page was made counts at the
// next filter change.
bool stored_mode_is_timeline(EventContext& ctx) {
  return ctx.lib().config().get_layout().mode == "timeline";
}

// The timeline never holds filters: a filtered list is shown on the waterfall.
std::unique_ptr<Layout> make_timeline(EventContext& ctx) {
  return std::make_unique<layout::timeline::TimelineLayout>(ctx, std::vector<Filter>{});
}

// The ids come out in the set's hash order, which is neither the list's order nor the order of
// selection.
std::vector<std::int64_t> set_ids(const std::unordered_set<std::int64_t>& set) {
  return std::vector<std::int64_t>(set.begin(), set.end());
}

}  // namespace

// Ids the library no longer has come back as empty entries and are skipped. Two pins tagged [a, b]
// and [b, c] give [a, b, c].
json::Value get_pin_tags(const tuvel_library::Library& library, std::span<const std::int64_t> ids) {
  auto pins = library.get_pins_by_ids(ids);
  if (!pins) {
    LOG_ERROR("Error get pins: {}", pins.error().text());
    return json::Array{};
  }
  std::unordered_set<std::string> seen;
  json::Array tags;
  for (const auto& pin : *pins) {
    if (!pin) continue;
    for (auto& tag : pin->get_tags()) {
      // The set takes its copy before the tag is moved into the array; the other way round it
      // would record a moved-from string.
      if (seen.insert(tag).second) tags.push_back(std::move(tag));
    }
  }
  return tags;
}

// Only chooses the layout; nothing is read from the list until initialize. A null layout_ after
// the first test means the timeline was not chosen, so is_timeline_ has to be set before the
// waterfall fills the pointer.
PinsPage::PinsPage(EventContext& ctx, const Route& route, std::optional<Filter> filter)
    : route_(route) {
  if (!filter && stored_mode_is_timeline(ctx)) layout_ = make_timeline(ctx);
  is_timeline_ = layout_ != nullptr;
  if (!layout_) {
    std::vector<Filter> filters;
    if (filter) filters.push_back(std::move(*filter));
    layout_ = std::make_unique<layout::waterfall::WaterfallLayout>(ctx, std::move(filters));
  }
}

// The order matters: sync_state writes the title, count and cells that the steps before it put in
// place. load_info counts too, but returns before doing so for a board that is gone, and a
// filtered list is counted again once loaded.
void PinsPage::initialize(EventContext& ctx, const Route& route) {
  written_routes_.insert(route.id);
  load_info(ctx, route);
  layout_->load(ctx, route);
  if (!layout_->filters().empty()) count_ = layout_->count(ctx, route);
  sync_state(ctx, route, false);
}

// Drops the layout's content, then goes through the same steps as a first opening. The selection
// is not touched, so callers that need it emptied, such as on_filters, clear it first.
void PinsPage::refresh(EventContext& ctx, const Route& route) {
  layout_->clear();
  initialize(ctx, route);
}

void PinsPage::prepare_for_reuse(EventContext&, const Route& route) {
  // The list met again under another route shows that one now: its selections are that route's.
  route_ = route;
  // The earlier routes stay in the set, since their props are still in the history and a layout
  // switch has to clear them too.
  written_routes_.insert(route.id);
  layout_->clear_cache();
}

void PinsPage::destroy(EventContext& ctx, const Route& route) {
  // Once forgotten, the route is no longer visited by switch_layout when it clears the old
  // layout's keys.
  written_routes_.erase(route.id);
  Page::destroy(ctx, route);
}

PinNeighbours PinsPage::get_context(EventContext& ctx, const Route& route, std::int64_t pin_id) {
  return layout_->get_context(ctx, route, pin_id);
}

// The pin page describes its own pin in the inspector, so closing it has to put this list's
// selection back.
void PinsPage::close_modal(EventContext& ctx, const Route& route) { sync_inspector(ctx, route); }

// Fills count_, title_, board_id_ and info_ from the route alone. A board's info_ comes from the
// board record, any other list's is built here from its type and count. When the board cannot be
// had, count_ and info_ keep their earlier values.
void PinsPage::load_info(EventContext& ctx, const Route& route) {
  if (const auto board_id = route.get_board_id()) {
    auto board = ctx.lib().get_board(*board_id);
    if (!board || !*board) {
      // A board that is gone or unreadable leaves the list without a title; nothing is told.
      title_.reset();
      board_id_.reset();
      return;
    }
    count_ = layout_->count(ctx, route);
    title_ = (*board)->title;
    board_id_ = std::to_string(*board_id);
    info_ = inspector::inspect_board(**board);
    return;
  }
  const ListInfo list = list_info(route.page);
  count_ = layout_->count(ctx, route);
  title_ = list.title;
  // Without a board id, board_updated ignores the events of every board.
  board_id_.reset();
  json::Object info;
  info.emplace_back("pin_count", count_);
  info.emplace_back("type", list.type);
  info_ = std::move(info);
}

void PinsPage::sync_info(EventContext& ctx, const Route& route) {
  json::Object info;
  // A missing board or title is written as null rather than left out, so a value from an earlier
  // write does not linger under the key.
  info.emplace_back("board_id", board_id_ ? json::Value(*board_id_) : json::Value(nullptr));
  info.emplace_back("count", count_);
  info.emplace_back("filters", tuvel_library::models::filters_to_json(layout_->filters()));
  info.emplace_back("title", title_ ? json::Value(*title_) : json::Value(nullptr));
  json::Object props;
  props.emplace_back("info", std::move(info));
  merge(ctx, route, std::move(props));
}

void PinsPage::sync_state(EventContext& ctx, const Route& route, bool with_inspector) {
  sync_info(ctx, route);
  layout_->sync_state(ctx, route);
  // The flag starts out true, so the first sync fills the inspector without being asked; later
  // ones do so on request or after a selected pin was deleted.
  if (inspector_dirty_ || with_inspector) {
    sync_inspector(ctx, route);
    inspector_dirty_ = false;
  }
}

// Three cases: nothing chosen shows the list itself, chosen pins show those pins, and an
// all-selection shows one pin standing for the rest, along with the ids left out. If no such pin
// can be found, the list's own information is shown.
void PinsPage::sync_inspector(EventContext& ctx, const Route& route) {
  // The page can serve several routes of the history, but there is one inspector, so an event
  // handled for an older route must not overwrite it.
  if (route != route_) return;
  if (selection_.is_include()) {
    if (selection_.items().empty()) {
      json::Value value = info_;
      // count_ moves with deletions and board changes while info_ is not rebuilt, so the copy
      // takes the current number. A value that is not an object goes out unchanged.
      if (auto* object = value.if_object()) object->set("pin_count", count_);
      inspector::sync(ctx, std::move(value));
    } else {
      inspector::sync_pins(ctx, set_ids(selection_.items()));
    }
    return;
  }
  const auto& excluded = selection_.items();
  std::optional<Pin> first = first_loaded_selected(ctx, route);
  if (!first) first = first_listed_selected(ctx, route);
  if (first) {
    const std::uint64_t left_out = excluded.size();
    // The numbers are unsigned, so the comparison guards the subtraction: 100 pins with 3 left out
    // give 97, while a count of 2 with 3 left out gives 0 instead of wrapping to a huge number.
    inspector::sync(
        ctx, inspector::inspect_all_pins(ctx.lib().pin_to_cell(*first), route.get_board_id(),
                                         excluded, count_ > left_out ? count_ - left_out : 0));
    return;
  }
  inspector::sync(ctx, info_);
}

// Each id found missing joins the passed set, so the next call moves on to another and the loop
// ends. With 4 left out and 4, 7, 9 loaded, a missing 7 makes the set {4, 7} and 9 is tried next.
// A failed read gives up at once, and the caller turns to first_listed_selected.
std::optional<Pin> PinsPage::first_loaded_selected(EventContext& ctx, const Route& route) {
  const auto& excluded = selection_.items();
  // A loaded pin may be gone from the library (deleted with its board) before its deletion reaches
  // the page: the next loaded one stands for the selection.
  std::optional<std::unordered_set<std::int64_t>> passed;
  while (const auto id = layout_->selected(ctx, route, passed ? *passed : excluded)) {
    auto pin = ctx.lib().get_pin(*id);
    if (!pin) return std::nullopt;
    if (*pin) return std::move(**pin);
    // The set of left-out ids is copied only when a missing pin turns up; selection_ itself must
    // not gain the passed ids.
    if (!passed) passed = excluded;
    passed->insert(*id);
  }
  return std::nullopt;
}

// Called for an all-selection only, so the empty id list makes get_pin_selection walk the whole
// list minus the left-out pins. The walk ends at the first pin the library has, at the end of the
// list, or at any failure.
std::optional<Pin> PinsPage::first_listed_selected(EventContext& ctx, const Route& route) {
  auto all = get_pin_selection(ctx, route, {});
  while (true) {
    auto id = all.next(ctx);
    if (!id || !*id) return std::nullopt;
    auto pin = ctx.lib().get_pin(**id);
    if (!pin) return std::nullopt;
    if (*pin) return std::move(**pin);
  }
}

// Explicit ids win over the page's selection. An all-selection is not spelled out as ids: it
// carries the loader, the count and the left-out ids, so that pins not loaded yet are covered too.
selection::PinSelection PinsPage::get_pin_selection(EventContext& ctx, const Route& route,
                                                    std::span<const std::int64_t> explicit_ids) {
  if (!explicit_ids.empty()) {
    return selection::PinSelection::include({explicit_ids.begin(), explicit_ids.end()});
  }
  if (selection_.is_include()) return selection::PinSelection::include(set_ids(selection_.items()));
  // A copy is counted and walked, so the position of the layout's own loader does not move under
  // the shown list.
  loader::Loader copy = layout_->loader().copy();
  // Counted before the copy is moved into the result. The number is that of the whole list; the
  // left-out ids are handed over separately.
  const std::uint64_t count = copy.count(ctx, route);
  const auto excluded = set_ids(selection_.items());
  return selection::PinSelection::exclude(count, excluded, std::move(copy), route);
}

// Refuses, with false, a switch to the layout already shown and a switch to the timeline while
// filters are set. Otherwise the new layout is built, takes over the filters, is loaded and
// written to the props.
bool PinsPage::switch_layout(EventContext& ctx, const Route& route, bool timeline) {
  if (timeline == is_timeline_) return false;
  std::vector<Filter> filters = layout_->filters();
  // The timeline never holds filters.
  if (timeline && !filters.empty()) return false;
  std::unique_ptr<Layout> next;
  if (timeline) {
    next = make_timeline(ctx);
  } else {
    next = std::make_unique<layout::waterfall::WaterfallLayout>(ctx, std::move(filters));
  }
  // Runs while layout_ is still the old layout, since it is the old one that clears its keys;
  // after the assignment below it would be gone.
  for (const router::route::RouteId id : written_routes_) layout_->clear_state(ctx, id);
  layout_ = std::move(next);
  is_timeline_ = timeline;
  layout_->load(ctx, route);
  if (!layout_->filters().empty()) count_ = layout_->count(ctx, route);
  sync_state(ctx, route, false);
  return true;
}

// With the timeline stored, the filters decide. A first filter on the timeline moves the list to
// the waterfall, and removing the last one moves it back. A second filter on the waterfall asks
// for the layout already shown, so switch_layout returns false and the list is reloaded in place.
// With another stored mode the list is just reloaded.
void PinsPage::switch_or_refresh(EventContext& ctx, const Route& route) {
  if (stored_mode_is_timeline(ctx) && switch_layout(ctx, route, layout_->filters().empty())) {
    return;
  }
  refresh(ctx, route);
}

void PinsPage::on_filters(EventContext& ctx, const Route& route, bool changed) {
  if (!changed) return;
  // Cleared before the reload, because the chosen or left-out ids refer to the list as it was
  // filtered before, and the reload writes the props and inspector from the selection.
  selection_.clear();
  switch_or_refresh(ctx, route);
}

void PinsPage::pin_deleted(EventContext& ctx, const Route& route, std::int64_t pin_id) {
  // The count is unsigned, so it stops at 0 instead of wrapping.
  if (count_ > 0) {
    --count_;
    sync_info(ctx, route);
  }
  // A chosen pin leaves the set; in an all-selection it joins the left-out ones. Either way the
  // set changes exactly when the pin was selected.
  const bool changed = selection_.is_selected(pin_id);
  selection_.remove(pin_id);
  if (changed) {
    // The flag stays set after the call below, so that the next sync_state writes the inspector
    // even if this route was not the one shown.
    inspector_dirty_ = true;
    sync_inspector(ctx, route);
  }
}

// A route without a board compares unequal to any id. Only the number is brought up to date here;
// the layout is not reloaded, and an unchanged count writes nothing.
void PinsPage::board_updated(EventContext& ctx, const Route& route, std::int64_t board_id) {
  if (!board_id_ || route.get_board_id() != board_id) return;
  const std::uint64_t count = layout_->count(ctx, route);
  if (count == count_) return;
  count_ = count;
  sync_info(ctx, route);
}

// The layout is told first, and its answer gates the rest: pin_deleted runs only when the layout
// reports the cell removed, so an event about a pin of another list does not lower this count.
// Events not named here are ignored.
void PinsPage::on_library(EventContext& ctx, const Route& route, const Event& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::UpdateSelection>) {
          std::vector<std::int64_t> ids = selection::read_ids(e.ids);
          std::optional<std::vector<std::int64_t>> order;
          if (e.op == selection::SelectionOp::SelectRange) {
            // A range needs an order to run along, and that order is the loaded pins' order; other
            // operations do without it.
            order = layout_->loaded_ids(ctx, route);
          }
          selection_.update(e.op, std::move(ids), std::move(order));
          sync_inspector(ctx, route);
        } else if constexpr (std::is_same_v<E, Event::PinDeleted>) {
          if (layout_->delete_cell(ctx, route, e.pin_id)) pin_deleted(ctx, route, e.pin_id);
        } else if constexpr (std::is_same_v<E, Event::VboardPinDeleted>) {
          // Leaving the pinned list takes a pin out of that list only; under other routes the pin
          // stays.
          if (std::holds_alternative<RouteMatch::PinsPinned>(route.page.value) &&
              layout_->delete_cell(ctx, route, e.pin_id)) {
            pin_deleted(ctx, route, e.pin_id);
          }
        } else if constexpr (std::is_same_v<E, Event::BoardUpdated>) {
          board_updated(ctx, route, e.board_id);
        } else if constexpr (std::is_same_v<E, Event::PinUpdated>) {
          switch (layout_->update_cell(ctx, route, e.pin_id)) {
            // An update can take a pin out of this list, which then counts as a deletion here.
            case layout::CellUpdate::Removed:
              pin_deleted(ctx, route, e.pin_id);
              break;
            case layout::CellUpdate::Updated:
              if (selection_.is_selected(e.pin_id)) sync_inspector(ctx, route);
              break;
            case layout::CellUpdate::Unchanged:
              break;
          }
        }
      },
      event.value);
}

void PinsPage::handle_event(EventContext& ctx, const Route& route, const rpc::Event& event) {
  std::visit(
      [&](const auto& message) {
        using M = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<M, rpc::PageEvent>) {
          std::visit(
              [&](const auto& m) {
                using P = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<P, rpc::PageEvent::AddFilters>) {
                  on_filters(ctx, route, layout_->add_filters(m.filters));
                } else if constexpr (std::is_same_v<P, rpc::PageEvent::SetFilters>) {
                  on_filters(ctx, route, layout_->set_filters(m.filters));
                } else if constexpr (std::is_same_v<P, rpc::PageEvent::DelFilters>) {
                  layout_->del_filters(m.filters);
                  // Always reported as a change, so the list is reloaded even if none of the given
                  // filters was set.
                  on_filters(ctx, route, true);
                } else if constexpr (std::is_same_v<P, rpc::PageEvent::ClearFilters>) {
                  on_filters(ctx, route, layout_->clear_filters());
                }
              },
              message.value);
        } else if constexpr (std::is_same_v<M, rpc::WindowEvent>) {
          std::visit(
              [&](const auto& m) {
                using W = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<W, rpc::WindowEvent::Resize>) {
                  layout_->resize(ctx, route);
                } else if constexpr (std::is_same_v<W, rpc::WindowEvent::Layout>) {
                  const bool timeline = m.mode == rpc::LayoutMode::Timeline;
                  if (timeline != is_timeline_) switch_layout(ctx, route, timeline);
                  // Applies to whichever layout is in place now, whether the switch was made,
                  // refused or not needed.
                  layout_->resize(ctx, route);
                } else if constexpr (std::is_same_v<W, rpc::WindowEvent::Disconnect>) {
                  layout_->clear_cache();
                }
              },
              message.value);
        } else if constexpr (std::is_same_v<M, rpc::ViewEvent>) {
          std::visit(
              [&](const auto& m) {
                using V = std::decay_t<decltype(m)>;
                // Views of other pages send the same events, so those with another id are dropped.
                if (m.view_id != kViewId) return;
                if constexpr (std::is_same_v<V, rpc::ViewEvent::Scroll>) {
                  // Kept for get_scroll, besides being passed to the layout.
                  scroll_x_ = m.x;
                  scroll_y_ = m.y;
                  layout_->scroll(ctx, route, m.x, m.y);
                } else if constexpr (std::is_same_v<V, rpc::ViewEvent::ScrollTo>) {
                  layout_->scroll_to(ctx, route, m.target, m.offset);
                } else if constexpr (std::is_same_v<V, rpc::ViewEvent::Zoom>) {
                  // A list lying under another page in the history keeps its zoom.
                  if (ctx.router.is_current(route.id)) {
                    layout_->set_zoom_factor(ctx, route, m.factor);
                  }
                }
              },
              message.value);
        } else if constexpr (std::is_same_v<M, tuvel_library::event_loop::Event>) {
          on_library(ctx, route, message);
        }
      },
      event.message);
}

std::optional<tuvel_rpc::Response> PinsPage::handle_request(EventContext& ctx, const Route& route,
                                                            rpc::Request request) {
  if (!std::holds_alternative<rpc::Request::GetSelectionTags>(request.value)) return std::nullopt;
  std::vector<std::int64_t> ids;
  if (selection_.is_include()) {
    ids = set_ids(selection_.items());
  } else {
    // An all-selection answers with the tags of the loaded pins only, minus the left-out ones; the
    // rest of the list is not read for it.
    for (const auto id : layout_->loaded_ids(ctx, route)) {
      if (!selection_.items().contains(id)) ids.push_back(id);
    }
  }
  return tuvel_rpc::Response(get_pin_tags(ctx.lib(), ids));
}

}  // namespace tuvel_core::library::pages::pins
