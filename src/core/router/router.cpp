/*
 * Keeps the front end's page stack: a table of routes ordered by id, the id of the current one,
 * and page objects shared by routes with equal matches. Router events, requests and remote replies
 * come in here and go to a page, to the routing, or to both in turn. Steps that change the stack
 * work on the table and the pages first and end in sync_state, which writes the whole router entry
 * afresh. current_ must name an entry of the table whenever current_route runs, or it panics.
 */
#include "core/router/router.h"

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.h"
#include "base/panic.h"
#include "core/event_context.h"
#include "core/router/action.h"
#include "core/rpc/action_event.h"
#include "core/rpc/event.h"
#include "library/event_loop/event_loop.h"
#include "library/state/change.h"
#include "library/state/paths.h"

namespace tuvel_core::router::router {

namespace state_paths = tuvel_library::state_paths;
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::router::router";

using tuvel_library::Change;

json::Value id_or_null(std::optional<RouteId> id) {
  return id ? json::Value(*id) : json::Value(nullptr);
}

// Rows of the library changed (pins, boards, vboards and their pins, collections, tags): a list
// built before the event may show what is no longer there.
bool changes_rows(const rpc::Event& event) {
  using L = tuvel_library::event_loop::Event;
  const auto* library = std::get_if<L>(&event.message);
  if (library == nullptr) return false;
  return std::visit(
      [](const auto& e) {
        using K = std::decay_t<decltype(e)>;
        // Decided by type at compile time: a library event missing from this list counts as no
        // change, so a new event that alters rows has to be added here or kept pages will not be
        // refreshed for it.
        return std::is_same_v<K, L::PinCreated> || std::is_same_v<K, L::PinDeleted> ||
               std::is_same_v<K, L::PinUpdated> || std::is_same_v<K, L::BoardCreated> ||
               std::is_same_v<K, L::BoardDeleted> || std::is_same_v<K, L::BoardUpdated> ||
               std::is_same_v<K, L::VboardCreated> || std::is_same_v<K, L::VboardUpdated> ||
               std::is_same_v<K, L::VboardDeleted> || std::is_same_v<K, L::VboardPinCreated> ||
               std::is_same_v<K, L::VboardPinUpdated> || std::is_same_v<K, L::VboardPinDeleted> ||
               std::is_same_v<K, L::CollectionCreated> ||
               std::is_same_v<K, L::CollectionDeleted> ||
               std::is_same_v<K, L::CollectionUpdated> || std::is_same_v<K, L::TagCreated> ||
               std::is_same_v<K, L::TagDeleted> || std::is_same_v<K, L::TagUpdated>;
      },
      library->value);
}

}  // namespace

Router::Router(std::string name, std::unique_ptr<Routing> routing)
    : name_(std::move(name)), routing_(std::move(routing)) {
  // Fills the table at once, so current_route has an answer before anything is installed. This
  // blank route gets no page, and connect takes the missing page as its sign to install the first
  // route.
  Route first = Route::blank();
  first.id = current_;
  routes_.insert(first);
}

void Router::init_state(EventContext& ctx) {
  if (initialized_) return;
  routing_->init_state(ctx);
  // connect may have come earlier and installed the first route itself; the flag keeps it from
  // being replaced a second time.
  if (connected_ && !first_route_installed_) install_first_route(ctx);
  sync_state(ctx);
  initialized_ = true;
}

void Router::connect(EventContext& ctx) {
  LOG_DEBUG("router connect");
  connected_ = true;
  routing_->sync_state(ctx);
  const auto current = current_route();
  // A front end that connects again finds the current page still here and gets its props written
  // anew, inspector included, so it stays where it was.
  if (auto page = get_page(*current)) {
    page->sync_state(ctx, *current, true);
  } else {
    install_first_route(ctx);
  }
  sync_state(ctx);
}

void Router::install_first_route(EventContext& ctx) {
  // The route's own id does not matter, since replace puts it under the current id.
  replace(ctx, routing_->first_route(ctx));
  first_route_installed_ = true;
}

void Router::sync_state(EventContext& ctx) {
  LOG_DEBUG("Router[{}]: {{routes: {}, pages: {}}}", name_, routes_.size(), pages_.size());

  struct Selected {
    std::shared_ptr<const Route> route;
    bool active;
    bool blurred;
  };
  std::vector<Selected> selected;
  // Set by a modal route for the one route under it, which shows through, blurred.
  bool modal_above = false;
  const auto& map = routes_.map();
  for (auto it = map.rbegin(); it != map.rend(); ++it) {
    if (it->first > current_) continue;
    // Walks from the highest id down. With routes 1, 2, 3 (modal) and 4 and current 3: 4 is
    // skipped, 3 is active, 2 is active and blurred, and 1 is taken as the one inactive route
    // before the loop stops. Without a modal, only the current route and the one below it are
    // taken.
    const bool active = it->first == current_ || modal_above;
    selected.push_back({it->second, active, modal_above});
    // Cleared after one route, so a modal lying under another modal does not uncover a third.
    modal_above = modal_above ? false : it->second->modal;
    if (!active) break;
  }

  json::Array entries;
  for (const auto& [route, active, blurred] : selected) {
    auto page = get_page(*route);
    // A route can be without a page, as the constructor's blank route is, or any route after push
    // has emptied pages_; it is left out of the list but still counts for "prev" and "next".
    if (!page) continue;
    json::Value entry = route->to_json();
    json::Object& members = *entry.if_object();
    const page::Scroll scroll = page->get_scroll();
    members.emplace_back("active", active);
    members.emplace_back("blurred", blurred);
    // False for every route while closing_ is empty, as an empty optional equals no id.
    members.emplace_back("closing", closing_ == route->id);
    members.emplace_back("scroll_x", scroll.x);
    members.emplace_back("scroll_y", scroll.y);
    entries.push_back(std::move(entry));
  }

  json::Object value;
  value.emplace_back("name", name_);
  value.emplace_back("current", current_);
  value.emplace_back("routes", std::move(entries));
  value.emplace_back("prev", id_or_null(routes_.highest_below(current_)));
  value.emplace_back("next", id_or_null(routes_.lowest_above(current_)));
  ctx.swap(Change{Change::Assoc{std::string(state_paths::kRouter), std::move(value)}});
}

void Router::handle_event(EventContext& ctx, const rpc::Event& event) {
  if (const auto* router_event = std::get_if<rpc::RouterEvent>(&event.message)) {
    handle_router_event(ctx, *router_event);
    return;
  }
  // Looked up once: the routing may change the table (a deleted board's routes), and the pages
  // still hear of the event for the route that was current when it arrived.
  const auto current = current_route();
  // The routing goes first, so the pages react to whatever it has already changed. The shared
  // pointer keeps the route alive here even if the routing takes it out of the table.
  routing_->handle_event(ctx, *current, event);
  if (auto page = get_page(*current)) page->handle_event(ctx, *current, event);
  const auto back = get_back_route(current->id);
  if (back) {
    if (auto page = get_page(*back)) page->handle_event(ctx, *back, event);
  }
  // The other kept pages do not hear it; one that a later backward, forward or replace shows
  // again would show a list from before the change.
  if (!changes_rows(event)) return;
  for (const auto& [match, page] : pages_) {
    // These two pages have just handled the event themselves. The rest are noted by match, and
    // add_page refreshes them when they are next shown.
    if (match == current->page || (back && match == back->page)) continue;
    missed_.insert(match);
  }
}

tuvel_rpc::Response Router::handle_request(EventContext& ctx, rpc::Request request) {
  const auto current = current_route();
  if (auto page = get_page(*current)) {
    // The page gets a copy, because the routing still needs the request intact when the page gives
    // no answer.
    if (auto answer = page->handle_request(ctx, *current, request)) return std::move(*answer);
  }
  return routing_->handle_request(ctx, *current, std::move(request));
}

std::unique_ptr<library::actions::Action> Router::create_action(EventContext& ctx,
                                                                rpc::ActionEvent event) {
  const auto current = current_route();
  if (auto page = get_page(*current)) {
    if (auto action = page->create_action(ctx, *current, event)) return action;
  }
  return routing_->create_action(ctx, std::move(event));
}

void Router::on_remote_response(EventContext& ctx, RouteId route_id, std::uint64_t token,
                                json::Value data) {
  // Found by the id the reply was addressed to, not by the current route, so a page in the
  // background still gets its data. A reply for a route that has since been removed is dropped.
  const auto route = routes_.get(route_id);
  if (!route) return;
  if (auto page = get_page(*route)) {
    page->on_data(ctx, *route, token, std::move(data));
  } else {
    LOG_INFO("* Ignore remote response");
  }
}

void Router::on_remote_error(EventContext& ctx, RouteId route_id, std::uint64_t token,
                             std::int64_t code, std::string message) {
  const auto route = routes_.get(route_id);
  if (!route) return;
  if (auto page = get_page(*route)) {
    page->on_error(ctx, *route, token, code, std::move(message));
  } else {
    LOG_INFO("* Ignore remote error");
  }
}

void Router::replace(EventContext& ctx, Route route) {
  // Between this call and add_route the current id is not in the table, so nothing run by the
  // page's destroy may ask for current_route. If no other route shows the same match, the page
  // object goes too, and replacing a route with an equal one builds a new page.
  remove_route(ctx, current_);
  route.id = current_;
  add_route(ctx, route);
  sync_state(ctx);
}

void Router::backward(EventContext& ctx) {
  if (auto id = routes_.highest_below(current_)) move_to(ctx, *id);
}

void Router::forward(EventContext& ctx) {
  if (auto id = routes_.lowest_above(current_)) move_to(ctx, *id);
}

void Router::remove(EventContext& ctx, std::int64_t board_id) {
  bool removed_current = false;
  bool removed_any = false;
  for (RouteId id : routes_.keys()) {
    // A route that shows no board gives an empty optional, which differs from every board id and
    // is skipped.
    if (routes_.get(id)->get_board_id() != board_id) continue;
    // Takes the route only and leaves its page in pages_, so handle_event can still find the page
    // of a current route that the routing removed during the same event.
    routes_.take(id);
    removed_any = true;
    removed_current = removed_current || id == current_;
  }
  if (!removed_any) return;
  if (!removed_current) {
    sync_state(ctx);
  } else if (routes_.highest_below(current_)) {
    // current_ names a removed route here, but the search for the next lower id needs only the
    // number. With routes 1, 2 and 3 and current 3 removed, this moves to 2.
    backward(ctx);
  } else {
    // Nothing below to go back to. The blank route takes the current id; the removed route's
    // props entry goes first, so the page that now writes under that id starts from nothing.
    LOG_DEBUG("removed the lowest route, current {} falls back to blank", current_);
    ctx.swap(Change{Change::Dissoc{page::props_path(current_)}});
    Route blank = Route::blank();
    blank.id = current_;
    add_route(ctx, blank);
    sync_state(ctx);
  }
}

std::shared_ptr<const Route> Router::get_back_route(RouteId id) const {
  auto back = routes_.get_back_route_id(id);
  return back ? routes_.get(*back) : nullptr;
}

std::shared_ptr<Page> Router::get_page(const Route& route) const {
  auto it = pages_.find(route.page);
  return it == pages_.end() ? nullptr : it->second;
}

void Router::handle_router_event(EventContext& ctx, const rpc::RouterEvent& event) {
  using E = rpc::RouterEvent;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, E::Switch>) {
          // The stack stays as it is; the current route's page is made if it is missing, or
          // prepared and written again if it exists.
          add_page(ctx, *current_route());
          sync_state(ctx);
        } else if constexpr (std::is_same_v<M, E::Replace>) {
          replace(ctx, m.route);
        } else if constexpr (std::is_same_v<M, E::Push>) {
          push(ctx, m.route);
        } else if constexpr (std::is_same_v<M, E::Backward>) {
          backward(ctx);
        } else if constexpr (std::is_same_v<M, E::Forward>) {
          forward(ctx);
        } else if constexpr (std::is_same_v<M, E::CloseModal>) {
          close_modal(ctx);
        } else if constexpr (std::is_same_v<M, E::DoCloseModal>) {
          do_close_modal(ctx);
        } else if constexpr (std::is_same_v<M, E::Clear>) {
          clear(ctx);
        } else {
          static_assert(std::is_same_v<M, E::Refresh>);
          refresh(ctx);
        }
      },
      event.value);
}

void Router::push(EventContext& ctx, Route route) {
  if (routing_->refresh_pages(ctx, route)) {
    LOG_DEBUG("clear all pages");
    // Both go together, since missed_ only marks pages that are kept. The routes stay in the
    // table, and add_page makes their pages again when they are shown.
    pages_.clear();
    missed_.clear();
    ctx.swap(Change{Change::Assoc{std::string(state_paths::kProps), json::Object{}}});
  }
  // Pushing what is already shown adds no step to the history; the route is renewed under its
  // present id.
  if (route.page == current_route()->page) {
    replace(ctx, std::move(route));
    return;
  }
  route.id = ++id_counter_;
  // A push drops the forward history. With routes 1, 2 and 3, current 2 and the counter at 3, the
  // new route gets 4, route 3 goes, and the table holds 1, 2 and 4. Ids can have gaps, so
  // neighbours are found by order and not by adding or subtracting one.
  remove_routes_after(ctx, current_);
  add_route(ctx, route);
  current_ = route.id;
  sync_state(ctx);
}

void Router::close_modal(EventContext& ctx) {
  if (!current_route()->modal) return;
  // Only marks the route as closing; it keeps its page and props until do_close_modal removes it.
  closing_ = current_;
  sync_state(ctx);
}

void Router::do_close_modal(EventContext& ctx) {
  if (current_route()->modal) {
    if (auto back = routes_.get_back_route_id(current_)) {
      remove_routes_after(ctx, *back);
      // Must follow the removal at once: the modal's id has left the table, and the current_route
      // call below would panic on it.
      current_ = *back;
      const auto route = current_route();
      if (auto page = get_page(*route)) page->close_modal(ctx, *route);
    }
  }
  // Done even when nothing was removed, so a mark left by close_modal does not outlast this step.
  closing_.reset();
  sync_state(ctx);
}

void Router::clear(EventContext& ctx) {
  for (RouteId id : routes_.keys()) {
    // Routes above and below the current one both go. A page that the current route shares with
    // one of them survives, because remove_route checks for remaining users.
    if (id != current_) remove_route(ctx, id);
  }
  sync_state(ctx);
}

void Router::refresh(EventContext& ctx) {
  const auto current = current_route();
  if (auto page = get_page(*current)) page->refresh(ctx, *current);
}

void Router::move_to(EventContext& ctx, RouteId id) {
  current_ = id;
  // The target's page may have been cleared since it was last shown, so it is either made again or
  // brought up to date here.
  add_page(ctx, *current_route());
  sync_state(ctx);
}

void Router::add_page(EventContext& ctx, const Route& route) {
  if (auto page = get_page(route)) {
    LOG_DEBUG("reuse page: {}", route.to_string());
    page->prepare_for_reuse(ctx, route);
    // Erasing doubles as the test, so one miss causes one refresh. It comes before sync_state,
    // which then writes the refreshed content.
    if (missed_.erase(route.page) > 0) {
      LOG_DEBUG("refresh page that missed library changes: {}", route.to_string());
      page->refresh(ctx, route);
    }
    page->sync_state(ctx, route, false);
    return;
  }
  LOG_DEBUG("creating page: {}", route.to_string());
  std::shared_ptr<Page> page = routing_->create_page(ctx, route);
  if (!page) tuvel_base::panic("the routing made no page for " + route.to_string());
  // A new page is initialized instead of synced, and it enters pages_ only afterwards, so get_page
  // does not find it while initialize runs.
  page->initialize(ctx, route);
  pages_.insert_or_assign(route.page, std::move(page));
}

void Router::add_route(EventContext& ctx, const Route& route) {
  LOG_DEBUG("add route: {}", route.to_string());
  routes_.insert(route);
  add_page(ctx, route);
}

void Router::remove_route(EventContext& ctx, RouteId id) {
  LOG_DEBUG("remove route: {}", id);
  // Taken out first, so that the any_shows check below sees only the routes that remain.
  const auto removed = routes_.take(id);
  if (!removed) return;
  auto page = get_page(*removed);
  if (!page) return;
  // Called for every removed route with a page, since props belong to the route id while the page
  // may be shared. If routes 2 and 5 show equal matches, removing 5 ends its props and keeps the
  // page for 2.
  page->destroy(ctx, *removed);
  if (routes_.any_shows(removed->page)) {
    LOG_DEBUG("abort removing in use page: {}", removed->to_string());
  } else {
    LOG_DEBUG("removing page: {}", removed->to_string());
    pages_.erase(removed->page);
    missed_.erase(removed->page);
  }
}

void Router::remove_routes_after(EventContext& ctx, RouteId id) {
  LOG_DEBUG("remove routes after: {}", id);
  auto ids = routes_.keys();
  // Goes from the newest down and stops at the first id not above the given one: ids 1, 2, 4 and 6
  // with 2 given lose 6, then 4.
  for (auto it = ids.rbegin(); it != ids.rend() && *it > id; ++it) remove_route(ctx, *it);
}

std::shared_ptr<const Route> Router::current_route() const {
  auto route = routes_.get(current_);
  // Every step keeps the current id in the table; a miss is a fault of this class.
  if (!route)
    tuvel_base::panic("current route " + std::to_string(current_) + " is not in the table");
  return route;
}

// Posts the second half of closing a modal as an event, so the caller needs only the context and
// no Router.
void schedule_do_close_modal(EventContext& ctx) {
  ctx.event_loop.dispatch_event("router", "do_close_modal", json::Value(nullptr));
}

}  // namespace tuvel_core::router::router
