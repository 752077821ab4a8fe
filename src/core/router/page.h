#pragma once

// One page of the front end's UI model (a pin list, one pin, the tags, the boards, the importing
// and index screens). The router owns the page objects, one per distinct `RouteMatch`, and calls
// them one operation at a time on the main thread, lending each call the route it works for: a
// page can serve several routes with equal matches over its life, so it never keeps a route id
// of its own. A page reaches the front end only through changes under its route's props entry,
// "/props/~i" and the route id, which the writing helpers below build.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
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

namespace json = tuvel_base::json;
using route::Route;
using route::RouteId;

// The pins before and after a pin in a page's list.
struct PinNeighbours {
  std::optional<std::int64_t> prev;
  std::optional<std::int64_t> next;
  bool operator==(const PinNeighbours&) const = default;
};

struct Scroll {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  bool operator==(const Scroll&) const = default;
};

// "/props/~i" and the route id in decimal.
std::string props_path(RouteId id);

class Page {
 public:
  virtual ~Page();

  // Each default below does nothing and writes nothing unless it says otherwise.

  // Right after the page was made for a route that had none.
  virtual void initialize(EventContext& ctx, const Route& route);
  // The route leaves the route table: drops its whole props entry.
  virtual void destroy(EventContext& ctx, const Route& route);
  // A front-end reply addressed to the route; the default discards it.
  virtual void on_data(EventContext& ctx, const Route& route, std::uint64_t token,
                       json::Value data);
  virtual void on_error(EventContext& ctx, const Route& route, std::uint64_t token,
                        std::int64_t code, std::string message);
  virtual void handle_event(EventContext& ctx, const Route& route, const rpc::Event& event);
  // No answer leaves the request to the routing.
  virtual std::optional<tuvel_rpc::Response> handle_request(EventContext& ctx, const Route& route,
                                                            rpc::Request request);
  // Writes all the page's props; `with_inspector` asks for the inspector too.
  virtual void sync_state(EventContext& ctx, const Route& route, bool with_inspector);
  // 0, 0 by default.
  virtual Scroll get_scroll() const;
  virtual void refresh(EventContext& ctx, const Route& route);
  // The page now serves `route`, whose match equals the one it was made for.
  virtual void prepare_for_reuse(EventContext& ctx, const Route& route);
  // Neither neighbour by default.
  virtual PinNeighbours get_context(EventContext& ctx, const Route& route, std::int64_t pin_id);
  // The modal route above this one was closed.
  virtual void close_modal(EventContext& ctx, const Route& route);
  // An action built from the page's own selection; none (the default) leaves it to the routing.
  virtual std::unique_ptr<library::actions::Action> create_action(EventContext& ctx,
                                                                  const Route& route,
                                                                  const rpc::ActionEvent& event);

  // The writing helpers: each records one change and asks for the state-sync turn.

  // Assoc at the props entry.
  void assoc(EventContext& ctx, const Route& route, json::Value value);
  // Assoc at the props entry, "/" and `relative` exactly as given ("scrollbar/scroll-to").
  void assoc_in(EventContext& ctx, const Route& route, std::string_view relative,
                json::Value value);
  void dissoc_in(EventContext& ctx, const Route& route, std::string_view relative);
  // Merge at the props entry; a value that is not an object records nothing.
  void merge(EventContext& ctx, const Route& route, json::Value value);
  // Concat at the nested path; a value that is not an array records nothing.
  void concat(EventContext& ctx, const Route& route, std::string_view relative, json::Value value);
};

}  // namespace tuvel_core::router::page
