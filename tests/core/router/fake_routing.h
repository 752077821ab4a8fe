/*
 * Lets the router tests see every request the router makes and in what order. A FakeRouting hands
 * its own log to each FakePage it makes, so calls on both land in one list and their order can be
 * compared across the two. Answers to requests and actions name their maker, `p1` or `routing`,
 * which shows who had the last word. A page takes only Tokenize requests and DeletePin actions and
 * declines the rest, so a fallback from page to routing can be provoked at will.
 */
#pragma once

// A routing and pages that only record what the router asks of them, in one shared log:
// "routing.<operation> <route id>" and "p<n>.<operation> <route id>", where n counts the pages
// made, from 1.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/event_context.h"
#include "core/router/action.h"
#include "core/router/page.h"
#include "core/router/routing.h"
#include "core/rpc/action_event.h"

namespace tuvel_core::testing {

using router::page::Page;
using router::route::Route;
using router::route::RouteMatch;

using CallLog = std::vector<std::string>;

// An action that only says who built it.
struct FakeAction final : library::actions::Action {
  explicit FakeAction(std::string by) : built_by(std::move(by)) {}
  library::actions::ActionStep poll(EventContext&, library::actions::ActionId) override {
    return library::actions::ActionStep::Done;
  }
  std::string built_by;
};

class FakePage final : public Page {
 public:
  // The serial is the page's place in `FakeRouting::made` plus one, so `made[0]` is the page
  // logged as `p1`.
  FakePage(int serial, std::shared_ptr<CallLog> log) : serial_(serial), log_(std::move(log)) {}

  void initialize(EventContext&, const Route& route) override { note("initialize", route); }
  void destroy(EventContext& ctx, const Route& route) override {
    note("destroy", route);
    // The base destroy drops the route's props; without it the tests that expect `dissoc
    // /props/~i3` would see no such change.
    Page::destroy(ctx, route);
  }
  // The token joins the operation and the value is left out: token 5 for route 1 gives `p1.on_data
  // 5 1`.
  void on_data(EventContext&, const Route& route, std::uint64_t token, json::Value) override {
    note("on_data " + std::to_string(token), route);
  }
  void on_error(EventContext&, const Route& route, std::uint64_t token, std::int64_t code,
                std::string message) override {
    note("on_error " + std::to_string(token) + " " + std::to_string(code) + " " + message, route);
  }
  void handle_event(EventContext&, const Route& route, const rpc::Event&) override {
    note("handle_event", route);
  }
  std::optional<tuvel_rpc::Response> handle_request(EventContext&, const Route& route,
                                                    rpc::Request request) override {
    note("handle_request", route);
    // The call is noted before the page declines with nullopt, so a declined request still shows
    // in the log.
    if (!std::holds_alternative<rpc::Request::Tokenize>(request.value)) return std::nullopt;
    return tuvel_rpc::Response(json::Value("p" + std::to_string(serial_)));
  }
  // Builds the pin deletions only.
  std::unique_ptr<library::actions::Action> create_action(EventContext&, const Route& route,
                                                          const rpc::ActionEvent& event) override {
    note("create_action", route);
    // Null means declined here, as nullopt does for requests.
    if (!std::holds_alternative<rpc::ActionEvent::DeletePin>(event.value)) return nullptr;
    return std::make_unique<FakeAction>("p" + std::to_string(serial_));
  }
  void sync_state(EventContext&, const Route& route, bool with_inspector) override {
    note(with_inspector ? "sync_state inspector" : "sync_state", route);
  }
  router::page::Scroll get_scroll() const override {
    // Leaves no trace in the log. Page 1 gives 10 and 1, two different values, so swapped axes or
    // the scroll of another page would show.
    return {static_cast<std::uint64_t>(serial_) * 10, static_cast<std::uint64_t>(serial_)};
  }
  void refresh(EventContext&, const Route& route) override { note("refresh", route); }
  void prepare_for_reuse(EventContext&, const Route& route) override {
    note("prepare_for_reuse", route);
  }
  void close_modal(EventContext&, const Route& route) override { note("close_modal", route); }

 private:
  // The id comes from the route passed in, not from one the page keeps, because one page may serve
  // several routes: p1 can log `initialize 1` and later `destroy 3`.
  void note(const std::string& what, const Route& route) {
    log_->push_back("p" + std::to_string(serial_) + "." + what + " " + std::to_string(route.id));
  }
  int serial_;
  std::shared_ptr<CallLog> log_;
};

class FakeRouting final : public router::router::Routing {
 public:
  explicit FakeRouting(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  // What the routing answers; tests change them before the router asks.
  Route first = Route{0, RouteMatch{RouteMatch::Index{}}, false};
  // Returned by `refresh_pages`; true makes the router drop the pages it holds during a push.
  bool drop_pages_on_push = false;
  // Runs inside `handle_event`, as the library routing may change the table there.
  std::function<void(EventContext&)> on_event;
  // Weak, so the list keeps no page alive and `expired()` tells whether the router has let go of
  // it.
  std::vector<std::weak_ptr<FakePage>> made;

  Route first_route(EventContext&) override {
    log_->push_back("routing.first_route");
    return first;
  }
  std::shared_ptr<Page> create_page(EventContext&, const Route& route) override {
    log_->push_back("routing.create_page " + std::to_string(route.id));
    // Expired entries still count in the size, so a serial is not given twice.
    auto page = std::make_shared<FakePage>(static_cast<int>(made.size()) + 1, log_);
    made.push_back(page);
    return page;
  }
  bool refresh_pages(EventContext&, const Route& route) override {
    log_->push_back("routing.refresh_pages " + std::to_string(route.id));
    return drop_pages_on_push;
  }
  void init_state(EventContext&) override { log_->push_back("routing.init_state"); }
  void sync_state(EventContext&) override { log_->push_back("routing.sync_state"); }
  void handle_event(EventContext& ctx, const Route& current, const rpc::Event&) override {
    log_->push_back("routing.handle_event " + std::to_string(current.id));
    // Calling an empty std::function throws, so the hook is tested first. The routing's own entry
    // is already in the log, so calls the hook causes come after it.
    if (on_event) on_event(ctx);
  }
  tuvel_rpc::Response handle_request(EventContext&, const Route& current, rpc::Request) override {
    log_->push_back("routing.handle_request " + std::to_string(current.id));
    return json::Value("routing");
  }
  std::unique_ptr<library::actions::Action> create_action(EventContext&,
                                                          rpc::ActionEvent) override {
    log_->push_back("routing.create_action");
    return std::make_unique<FakeAction>("routing");
  }

 private:
  std::shared_ptr<CallLog> log_;
};

}  // namespace tuvel_core::testing
