#pragma once

// The application's side of the router: the first route, a page for each route match, and what
// the router leaves to it (the state outside the pages, the notifications before any page sees
// them, the requests no page answered).

#include <memory>

#include "core/rpc/request.h"
#include "core/rpc/route.h"
#include "rpc/parse.h"

namespace tuvel_core {
struct EventContext;
namespace rpc {
struct Event;
struct ActionEvent;
}  // namespace rpc
namespace library::actions {
class Action;
}
}  // namespace tuvel_core

namespace tuvel_core::router::page {
class Page;
}

namespace tuvel_core::router::router {

using route::Route;

class Routing {
 public:
  virtual ~Routing() = default;

  // The route to show first; the router gives it the current id.
  virtual Route first_route(EventContext& ctx) = 0;
  // A new page for the route's match; the router initializes it next.
  virtual std::shared_ptr<page::Page> create_page(EventContext& ctx, const Route& route) = 0;
  // Asked with every pushed route: true makes the router drop all its pages first.
  virtual bool refresh_pages(EventContext& ctx, const Route& route) = 0;
  // Once per library start, before the first route is set up.
  virtual void init_state(EventContext& ctx) = 0;
  // On every window connect, before the current page writes its state.
  virtual void sync_state(EventContext& ctx) = 0;
  // Every notification outside the "router" namespace, before any page.
  virtual void handle_event(EventContext& ctx, const Route& current, const rpc::Event& event) = 0;
  // A request the current page did not answer; always answers.
  virtual tuvel_rpc::Response handle_request(EventContext& ctx, const Route& current,
                                             rpc::Request request) = 0;
  // The action of a message no page built; always one.
  virtual std::unique_ptr<library::actions::Action> create_action(EventContext& ctx,
                                                                  rpc::ActionEvent event) = 0;
};

}  // namespace tuvel_core::router::router
