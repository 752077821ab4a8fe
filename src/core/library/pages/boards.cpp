/*
 * Reads the boards a route asks for, narrows and orders them by the page's filters, lays them out
 * as tiles and publishes the result as props. Almost every change takes the same path: reload runs
 * load_info and then load, which ends in sync_state. Library events, filter events and window or
 * scroll events all arrive through handle_event. The selection is kept apart from the props and
 * reaches the user through sync_inspector, which falls back to info_ when nothing is selected.
 */
#include "core/library/pages/boards.h"

#include <algorithm>
#include <variant>

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/add_filters.h"
#include "core/library/board_filter.h"
#include "core/library/inspector.h"
#include "core/rpc/event.h"
#include "core/window.h"
#include "library/library.h"
#include "library/state/change.h"

namespace tuvel_core::library::pages::boards {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::pages::boards";

using router::route::RouteMatch;
using tuvel_library::Change;
using tuvel_library::event_loop::Event;

// Null for a route that is not a collection; callers use that to tell the two kinds of page apart.
const RouteMatch::BoardsCollection* collection_of(const Route& route) {
  return std::get_if<RouteMatch::BoardsCollection>(&route.page.value);
}

}  // namespace

// Only the layout is prepared here. Boards and title stay empty until initialize, which has the
// route.
BoardsPage::BoardsPage(EventContext& ctx) {
  const Frame viewport = ctx.window.viewport_frame(true);
  waterfall_ = ui::waterfall::WaterfallBuilder{.viewport_width = viewport.w,
                                               .viewport_height = viewport.h,
                                               .cell_width = kCellWidth,
                                               .cell_spacing = kCellSpacing,
                                               .cell_margin = kCellMargin,
                                               .page_size = std::nullopt}
                   .build();
}

void BoardsPage::initialize(EventContext& ctx, const Route& route) { reload(ctx, route); }

void BoardsPage::refresh(EventContext& ctx, const Route& route) { reload(ctx, route); }

// The order matters: load publishes the title and collection id that load_info sets, and fills
// info_ only if load_info left it null.
void BoardsPage::reload(EventContext& ctx, const Route& route) {
  load_info(ctx, route);
  load(ctx, route);
}

void BoardsPage::load_info(EventContext& ctx, const Route& route) {
  const auto* collection = collection_of(route);
  if (collection == nullptr) {
    title_ = "全部画板";
    return;
  }
  auto read = ctx.lib().get_collection(collection->collection_id);
  // A failed read or a missing collection leaves title, id and inspector value as they were, and
  // the page goes on to load its boards.
  if (!read || !*read) return;
  title_ = (*read)->title;
  collection_id_ = std::to_string(collection->collection_id);
  info_ = inspector::inspect_collection(**read);
}

void BoardsPage::load(EventContext& ctx, const Route& route) {
  const auto* collection = collection_of(route);
  tuvel_library::Library& lib = ctx.lib();
  // Starts as a successful empty list, so a route that is neither all boards nor a collection
  // shows no tiles instead of an error.
  std::expected<std::vector<Board>, tuvel_library::error::Error> read = std::vector<Board>{};
  if (std::holds_alternative<RouteMatch::BoardsAll>(route.page.value)) {
    read = lib.get_boards();
  } else if (collection != nullptr) {
    read = lib.get_collection_boards(collection->collection_id);
  }
  // After a failure the previous boards and tiles stay on the page, and the state is still sent
  // below.
  if (!read) {
    LOG_ERROR("Error loading boards: {}", read.error().debug());
  } else {
    std::vector<Board> shown;
    if (filters_.empty()) {
      shown = std::move(*read);
    } else {
      // The matches come with scores, but the page keeps its usual order, so the scores are
      // dropped and the boards sorted again: by their place in the collection, or by their own seq
      // on the page of all boards.
      for (auto& scored : board_filter::collect_matching_boards(std::move(*read), filters_)) {
        shown.push_back(std::move(scored.board));
      }
      if (collection != nullptr) {
        std::sort(shown.begin(), shown.end(),
                  [](const Board& a, const Board& b) { return a.collection_seq < b.collection_seq; });
      } else {
        std::sort(shown.begin(), shown.end(),
                  [](const Board& a, const Board& b) { return a.seq < b.seq; });
      }
    }
    // Tiles are placed in display order from an empty grid, so cells and boards_ line up. A cell
    // width of 150 gives a tile 216 high, 66 of it caption. The height is brought up to date after
    // the last tile, and shown is moved away only once the loop has read it.
    waterfall_.clear_cells();
    for (const auto& board : shown) waterfall_.place(board.id, waterfall_.cell_width + kCaptionHeight);
    waterfall_.update_height();
    boards_ = std::move(shown);
  }
  // Without a collection's value the inspector describes the list itself. This comes after boards_
  // is set, because it counts them.
  if (info_.is_null()) {
    json::Object info;
    info.emplace_back("board_count", boards_.size());
    info.emplace_back("type", "library_boards");
    info_ = std::move(info);
  }
  sync_state(ctx, route, false);
}

// Sends the whole set of props each time, with a null collection_id when no collection has been
// read. have_more is false because load reads the list in one go.
void BoardsPage::sync_state(EventContext& ctx, const Route& route, bool with_inspector) {
  json::Object info;
  info.emplace_back("collection_id",
                    collection_id_ ? json::Value(*collection_id_) : json::Value(nullptr));
  info.emplace_back("count", boards_.size());
  info.emplace_back("filters", tuvel_library::models::filters_to_json(filters_));
  info.emplace_back("title", title_);
  json::Object props;
  props.emplace_back("have_more", false);
  props.emplace_back("info", std::move(info));
  props.emplace_back("loading?", loading_);
  props.emplace_back("waterfall", waterfall_.get_state());
  merge(ctx, route, std::move(props));
  // inspector_dirty_ starts true, so the first sync also fills the inspector; later ones do so
  // only on request. Selection changes call sync_inspector directly.
  if (inspector_dirty_ || with_inspector) {
    sync_inspector(ctx);
    inspector_dirty_ = false;
  }
}

std::vector<std::int64_t> BoardsPage::board_ids() const {
  std::vector<std::int64_t> ids;
  ids.reserve(boards_.size());
  for (const auto& board : boards_) ids.push_back(board.id);
  return ids;
}

// An including selection lists its own ids. Any other kind can only be resolved against the boards
// on the page: with boards 1, 2 and 3 and only 2 unselected, the ids are 1 and 3.
void BoardsPage::sync_inspector(EventContext& ctx) {
  std::vector<std::int64_t> ids;
  if (selection_.is_include()) {
    ids = selection_.get_items();
  } else {
    for (const auto id : board_ids()) {
      if (selection_.is_selected(id)) ids.push_back(id);
    }
  }
  if (!ids.empty()) {
    inspector::sync_boards(ctx, ids);
    return;
  }
  inspector::sync(ctx, info_);
}

void BoardsPage::change_filters(EventContext& ctx, const Route& route,
                                std::vector<Filter> filters) {
  // An equal list returns before anything is read, so the selection survives a filter event that
  // changes nothing.
  if (filters == filters_) return;
  filters_ = std::move(filters);
  // Cleared before the reload, since selected boards may not be among those the new filters show.
  selection_.clear();
  reload(ctx, route);
}

// Only stores the new size; the caller has to run reposition afterwards for the tiles to move.
void BoardsPage::viewport_from(EventContext& ctx) {
  const Frame viewport = ctx.window.viewport_frame(true);
  waterfall_.viewport_width = viewport.w;
  waterfall_.viewport_height = viewport.h;
}

void BoardsPage::on_library(EventContext& ctx, const Route& route, const Event& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::TaskProgress>) {
          // Progress of other tasks is ignored.
          if (e.name == "initial_sync") reload(ctx, route);
        } else if constexpr (std::is_same_v<E, Event::BoardCreated> ||
                             std::is_same_v<E, Event::BoardDeleted> ||
                             std::is_same_v<E, Event::BoardUpdated>) {
          // The list is read again in full, because one changed board can alter the order, the
          // filter matches and the tile positions.
          reload(ctx, route);
        } else if constexpr (std::is_same_v<E, Event::UpdateSelection>) {
          // Only a range selection reads the boards' order.
          std::optional<std::vector<std::int64_t>> order;
          if (e.op == selection::SelectionOp::SelectRange) order = board_ids();
          selection_.update(e.op, selection::read_ids(e.ids), std::move(order));
          sync_inspector(ctx);
        }
      },
      event.value);
}

// Events are told apart in two steps, first by kind of message and then by the value inside it.
// Kinds without a branch are ignored.
void BoardsPage::handle_event(EventContext& ctx, const Route& route, const rpc::Event& event) {
  std::visit(
      [&](const auto& message) {
        using M = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<M, rpc::PageEvent>) {
          std::visit(
              [&](const auto& m) {
                using P = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<P, rpc::PageEvent::AddFilters>) {
                  change_filters(ctx, route, loader::add_filters(filters_, m.filters));
                } else if constexpr (std::is_same_v<P, rpc::PageEvent::SetFilters>) {
                  change_filters(ctx, route, loader::add_filters({}, m.filters));
                } else if constexpr (std::is_same_v<P, rpc::PageEvent::DelFilters>) {
                  // This edits filters_ in place, so change_filters would have nothing to compare
                  // with; the page clears its selection and reloads every time.
                  loader::del_filters(filters_, m.filters);
                  selection_.clear();
                  reload(ctx, route);
                }
              },
              message.value);
        } else if constexpr (std::is_same_v<M, rpc::WindowEvent>) {
          using W = rpc::WindowEvent;
          if (!std::holds_alternative<W::Resize>(message.value) &&
              !std::holds_alternative<W::Layout>(message.value)) {
            return;
          }
          viewport_from(ctx);
          // When reposition reports no change, nothing is sent.
          if (!waterfall_.reposition(false)) return;
          // Boards are read again only when the boundary reaches past the tiles held: 12 cells
          // with a high of 20 call load, 40 cells do not.
          if (waterfall_.cells.size() < waterfall_.boundary.high) load(ctx, route);
          sync_state(ctx, route, false);
        } else if constexpr (std::is_same_v<M, rpc::ViewEvent>) {
          const auto* scroll = std::get_if<rpc::ViewEvent::Scroll>(&message.value);
          if (scroll == nullptr || scroll->view_id != kViewId) return;
          // Recorded before any early return, so get_scroll gives the latest position even when
          // the scroll sends no props.
          scroll_ = Scroll{scroll->x, scroll->y};
          waterfall_.scroll_top = scroll->y;
          waterfall_.update_window();
          // scroll_top and the window have to be current before this test. Scrolling that leaves
          // the boundary unchanged ends here, which keeps small movements from sending state.
          if (!waterfall_.update_boundary()) return;
          if (waterfall_.cells.size() < waterfall_.boundary.high) load(ctx, route);
          sync_state(ctx, route, false);
        } else if constexpr (std::is_same_v<M, tuvel_library::event_loop::Event>) {
          on_library(ctx, route, message);
        }
      },
      event.message);
}

}  // namespace tuvel_core::library::pages::boards
