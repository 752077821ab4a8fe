#pragma once

// The boards page: every board of the library, or the boards of one collection, as tiles in a
// waterfall grid, optionally narrowed by page filters, with a selection of boards that drives
// the inspector.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/library/selection.h"
#include "core/router/page.h"
#include "core/ui/waterfall.h"
#include "library/store/board.h"
#include "library/store/filter.h"

namespace tuvel_library::event_loop {
struct Event;
}

namespace tuvel_core::library::pages::boards {

namespace json = tuvel_base::json;
using router::page::Page;
using router::page::Scroll;
using router::route::Route;
using tuvel_library::models::Board;
using tuvel_library::models::Filter;

class BoardsPage final : public Page {
 public:
  static constexpr std::uint64_t kViewId = 1;
  static constexpr std::uint64_t kCellWidth = 150;
  static constexpr std::uint64_t kCellSpacing = 20;
  static constexpr std::uint64_t kCellMargin = 20;
  // A tile's height below its cover.
  static constexpr std::uint64_t kCaptionHeight = 66;

  // The waterfall over the window's content area.
  explicit BoardsPage(EventContext& ctx);

  void initialize(EventContext& ctx, const Route& route) override;
  void refresh(EventContext& ctx, const Route& route) override;
  void handle_event(EventContext& ctx, const Route& route, const rpc::Event& event) override;
  void sync_state(EventContext& ctx, const Route& route, bool with_inspector) override;
  Scroll get_scroll() const override { return scroll_; }

  // Reads, filters and places the boards, then writes the props.
  void load(EventContext& ctx, const Route& route);
  // The title, and for a collection page its id and inspector value.
  void load_info(EventContext& ctx, const Route& route);
  void sync_inspector(EventContext& ctx);

  const std::vector<Board>& boards() const { return boards_; }
  const ui::waterfall::Waterfall& waterfall() const { return waterfall_; }
  const std::vector<Filter>& filters() const { return filters_; }
  const std::string& title() const { return title_; }

 private:
  void on_library(EventContext& ctx, const Route& route,
                  const tuvel_library::event_loop::Event& event);
  // Takes the new filter list when it differs, and then starts the list again.
  void change_filters(EventContext& ctx, const Route& route, std::vector<Filter> filters);
  void reload(EventContext& ctx, const Route& route);
  void viewport_from(EventContext& ctx);
  std::vector<std::int64_t> board_ids() const;

  std::vector<Board> boards_;
  ui::waterfall::Waterfall waterfall_;
  std::vector<Filter> filters_;
  Scroll scroll_;
  selection::Selection<std::int64_t> selection_;
  std::string title_;
  std::optional<std::string> collection_id_;
  json::Value info_;
  bool loading_ = false;
  bool inspector_dirty_ = true;
};

}  // namespace tuvel_core::library::pages::boards
