#pragma once

// The page of every pin list: all pins, the pins in no board, the deleted, the local-only and
// the pinned ones, a board's and a tag's pins. It owns the list's layout, keeps the user's
// selection, the list's title and size, writes the list information into its props, fills the
// inspector and answers the request for the tags of the selection.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/library/layout/layout.h"
#include "core/library/selection.h"
#include "core/router/page.h"

namespace tuvel_library {
class Library;
namespace event_loop {
struct Event;
}
}  // namespace tuvel_library

namespace tuvel_core::library::pages::pins {

namespace json = tuvel_base::json;
using layout::Layout;
using router::page::Page;
using router::page::PinNeighbours;
using router::page::Scroll;
using router::route::Route;
using tuvel_library::models::Filter;
using tuvel_library::models::Pin;

class PinsPage final : public Page {
 public:
  static constexpr std::uint64_t kViewId = 1;

  // `filter` is the one the route carries (all pins' filter, a tag's name); a list with one
  // opens on the waterfall whatever the stored mode.
  PinsPage(EventContext& ctx, const Route& route, std::optional<Filter> filter);

  void initialize(EventContext& ctx, const Route& route) override;
  void handle_event(EventContext& ctx, const Route& route, const rpc::Event& event) override;
  // "get_selection_tags" only.
  std::optional<tuvel_rpc::Response> handle_request(EventContext& ctx, const Route& route,
                                                    rpc::Request request) override;
  void sync_state(EventContext& ctx, const Route& route, bool with_inspector) override;
  Scroll get_scroll() const override { return Scroll{scroll_x_, scroll_y_}; }
  void refresh(EventContext& ctx, const Route& route) override;
  void prepare_for_reuse(EventContext& ctx, const Route& route) override;
  void destroy(EventContext& ctx, const Route& route) override;
  PinNeighbours get_context(EventContext& ctx, const Route& route, std::int64_t pin_id) override;
  void close_modal(EventContext& ctx, const Route& route) override;
  // The pin actions (pins_actions.cpp), over `get_pin_selection` of the message's pin ids.
  std::unique_ptr<actions::Action> create_action(EventContext& ctx, const Route& route,
                                                 const rpc::ActionEvent& event) override;

  // The list's size, title and board, and the inspector value of an empty selection.
  void load_info(EventContext& ctx, const Route& route);
  // The inspector of the current selection; only for the route the page shows (the one it was
  // made or last reused for).
  void sync_inspector(EventContext& ctx, const Route& route);
  // What an action works on: its own ids when it names any, else the page's selection.
  selection::PinSelection get_pin_selection(EventContext& ctx, const Route& route,
                                            std::span<const std::int64_t> explicit_ids);
  // True when the layout was replaced.
  bool switch_layout(EventContext& ctx, const Route& route, bool timeline);
  // After a filter change: to the layout the stored mode wants, else reloaded in place.
  void switch_or_refresh(EventContext& ctx, const Route& route);

  Layout& layout() { return *layout_; }
  const selection::Selection<std::int64_t>& selection() const { return selection_; }
  std::uint64_t count() const { return count_; }
  const std::optional<std::string>& title() const { return title_; }
  bool is_timeline() const { return is_timeline_; }

 private:
  void on_filters(EventContext& ctx, const Route& route, bool changed);
  void on_library(EventContext& ctx, const Route& route,
                  const tuvel_library::event_loop::Event& event);
  void pin_deleted(EventContext& ctx, const Route& route, std::int64_t pin_id);
  // The "info" props: the list's title, board, filters and count.
  void sync_info(EventContext& ctx, const Route& route);
  // The pin an all-selection's inspector shows: the first loaded pin it holds that the library
  // still has; else, when none is loaded (the timeline keeps segments placed whose pins have all
  // left the list), the list's own first such pin, read through a copy of the loader.
  std::optional<Pin> first_loaded_selected(EventContext& ctx, const Route& route);
  std::optional<Pin> first_listed_selected(EventContext& ctx, const Route& route);
  // A board's list counted again when the board changed: pins joined or left it, loaded or not.
  void board_updated(EventContext& ctx, const Route& route, std::int64_t board_id);

  Route route_;
  // Every route of the history this page has written props under: a layout switch clears the
  // old layout's keys under each, so that a route met again holds only the new layout's.
  std::set<router::route::RouteId> written_routes_;
  std::unique_ptr<Layout> layout_;
  std::uint64_t scroll_x_ = 0;
  std::uint64_t scroll_y_ = 0;
  selection::Selection<std::int64_t> selection_;
  std::optional<std::string> title_;
  std::optional<std::string> board_id_;
  std::uint64_t count_ = 0;
  json::Value info_;
  bool is_timeline_ = false;
  bool inspector_dirty_ = true;
};

// The distinct tags of the pins, in the order of the ids and of each pin's tags; an empty array
// when the pins cannot be read.
json::Value get_pin_tags(const tuvel_library::Library& library, std::span<const std::int64_t> ids);

}  // namespace tuvel_core::library::pages::pins
