#pragma once

// The front end's navigation model: the route table with one current route (a modal route lies
// over the route below it), one page object per distinct route match, shared by every route
// that shows an equal match, and the "/router" branch of the state tree. It handles the "router"
// notifications itself and hands every other notification, request and reply to its routing and
// to the right pages. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/json/value.h"
#include "core/router/page.h"
#include "core/router/routes.h"
#include "core/router/routing.h"
#include "core/rpc/request.h"
#include "core/rpc/route.h"
#include "rpc/parse.h"

namespace tuvel_core::rpc {
struct RouterEvent;
}

namespace tuvel_core::router::router {

namespace json = tuvel_base::json;
using page::Page;

class Router {
 public:
  // Route 1, blank and current; no pages; neither initialized nor connected.
  Router(std::string name, std::unique_ptr<Routing> routing);

  // Until initialized: the routing's own state, the first route when the window is connected
  // already and no connect has installed it since the last reset, "/router"; then initialized.
  void init_state(EventContext& ctx);
  // The next `init_state` sets the routes up again.
  void reset() {
    initialized_ = false;
    first_route_installed_ = false;
  }
  // The window connected: the routing's state, the current page's (the first route when the
  // current route has no page), "/router".
  void connect(EventContext& ctx);
  void disconnect() { connected_ = false; }
  bool initialized() const { return initialized_; }
  bool connected() const { return connected_; }

  // Writes "/router".
  void sync_state(EventContext& ctx);
  // "router" notifications here; every other one to the routing, the current page and the page
  // under the newest modal route, in this order.
  void handle_event(EventContext& ctx, const rpc::Event& event);
  // The current page's answer, else the routing's.
  tuvel_rpc::Response handle_request(EventContext& ctx, rpc::Request request);
  // The current page's action for the message, else the routing's; never none.
  std::unique_ptr<library::actions::Action> create_action(EventContext& ctx,
                                                          rpc::ActionEvent event);
  // Replies addressed to a route reach its page whether or not the route is current.
  void on_remote_response(EventContext& ctx, RouteId route_id, std::uint64_t token,
                          json::Value data);
  void on_remote_error(EventContext& ctx, RouteId route_id, std::uint64_t token, std::int64_t code,
                       std::string message);

  // The route takes the current id; routes above it stay.
  void replace(EventContext& ctx, Route route);
  // The next lower route becomes current; none: nothing.
  void backward(EventContext& ctx);
  // The next higher route becomes current; none: nothing.
  void forward(EventContext& ctx);
  // Takes out every route showing the pins of the board (their pages and props stay). When the
  // current route went, the next lower one becomes current, or, with none left below, a blank
  // route takes the current id, so that the current id always names a route of the table.
  void remove(EventContext& ctx, std::int64_t board_id);

  bool is_current(RouteId id) const { return id == current_; }
  RouteId current() const { return current_; }
  std::shared_ptr<const Route> get_route(RouteId id) const { return routes_.get(id); }
  std::shared_ptr<const Route> get_back_route(RouteId id) const;
  // The page kept for the route's match.
  std::shared_ptr<Page> get_page(const Route& route) const;
  const Routes& routes() const { return routes_; }
  std::size_t page_count() const { return pages_.size(); }
  Routing& routing() { return *routing_; }

 private:
  // The routing's first route replaces the current one.
  void install_first_route(EventContext& ctx);
  void handle_router_event(EventContext& ctx, const rpc::RouterEvent& event);
  void push(EventContext& ctx, Route route);
  void close_modal(EventContext& ctx);
  void do_close_modal(EventContext& ctx);
  void clear(EventContext& ctx);
  void refresh(EventContext& ctx);
  void move_to(EventContext& ctx, RouteId id);

  void add_page(EventContext& ctx, const Route& route);
  void add_route(EventContext& ctx, const Route& route);
  void remove_route(EventContext& ctx, RouteId id);
  void remove_routes_after(EventContext& ctx, RouteId id);
  std::shared_ptr<const Route> current_route() const;

  std::string name_;
  RouteId current_ = 1;
  // The modal route the front end is closing.
  std::optional<RouteId> closing_;
  std::unique_ptr<Routing> routing_;
  Routes routes_;
  std::unordered_map<route::RouteMatch, std::shared_ptr<Page>> pages_;
  // Kept pages that missed a change of library rows while neither their route nor the one
  // under a modal was current: met again, they are refreshed before they show.
  std::unordered_set<route::RouteMatch> missed_;
  // The last id handed out.
  RouteId id_counter_ = 1;
  bool initialized_ = false;
  bool connected_ = false;
  // The first route is in place for the present sign-in state: a connect that comes before the
  // library start installs it, and the start then leaves it (and its page) alone.
  bool first_route_installed_ = false;
};

// Queues "router" "do_close_modal" into the core's own incoming queue: a page that wants its
// modal route closed cannot re-enter the router while the router is calling it.
void schedule_do_close_modal(EventContext& ctx);

}  // namespace tuvel_core::router::router
