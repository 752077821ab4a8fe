#pragma once

// The application side of the library's router: the first route, a page for each route match,
// the sidebar's board filters, the tags and colours used last, the websocket's connection status
// with its reconnect schedule, the full state pass, and the answers to the requests no page
// answered. Main thread only, inside the router's calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/router/routing.h"
#include "library/store/filter.h"
#include "library/store/tag.h"

namespace tuvel_core::rpc {
struct ClientEvent;
struct RoutingEvent;
}  // namespace tuvel_core::rpc

namespace tuvel_library::event_loop {
struct Event;
}
namespace tuvel_library::ws::protocol {
struct Message;
}

namespace tuvel_core::library {

namespace json = tuvel_base::json;
using router::route::Route;
using tuvel_library::models::Filter;
using tuvel_library::models::Tag;

inline constexpr std::string_view kRecentTagsKey = "state.recent_tags";
inline constexpr std::string_view kRecentColorsKey = "state.recent_colors";
// The recent lists keep this many entries, newest first.
inline constexpr std::size_t kRecentLimit = 20;

// The wait before the reconnect that follows `attempts` disconnects in a row: 2^n + 1 seconds up
// to n = 8, then 300.
std::chrono::seconds reconnect_delay(std::uint64_t attempts);

class LibraryRouting final : public router::router::Routing {
 public:
  // Index while no one is signed in; else all pins once the library is imported, importing
  // before (and when the status cannot be read).
  Route first_route(EventContext& ctx) override;
  std::shared_ptr<router::page::Page> create_page(EventContext& ctx, const Route& route) override;
  // False only for a single pin, which opens over the list it came from.
  bool refresh_pages(EventContext& ctx, const Route& route) override;
  // Loads the stored recent lists.
  void init_state(EventContext& ctx) override;
  // Settings, hosts, preferences, layout, collections, boards, vboards, tags, the recent tags
  // and the websocket status.
  void sync_state(EventContext& ctx) override;
  void handle_event(EventContext& ctx, const Route& current, const rpc::Event& event) override;
  tuvel_rpc::Response handle_request(EventContext& ctx, const Route& current,
                                     rpc::Request request) override;

  // "/sidebar": the boards that pass the sidebar's filters, by position.
  void filter_boards(EventContext& ctx);
  // "/recent-tags".
  void sync_recent_tags(EventContext& ctx);

  const std::vector<Filter>& filters() const { return filters_; }
  bool ws_connected() const { return ws_connected_; }
  std::uint64_t reconnect_attempts() const { return reconnect_attempts_; }
  const std::vector<Tag>& recent_tags() const { return recent_tags_; }
  const std::vector<std::string>& recent_colors() const { return recent_colors_; }

 private:
  void on_client(EventContext& ctx, const rpc::ClientEvent& event);
  void on_routing(EventContext& ctx, const rpc::RoutingEvent& event);
  void on_library(EventContext& ctx, const Route& current,
                  const tuvel_library::event_loop::Event& event);
  void on_server(EventContext& ctx, const tuvel_library::ws::protocol::Message& message);
  // Takes the new list when it differs from the current one, and rewrites the sidebar then.
  void change_filters(EventContext& ctx, std::vector<Filter> filters);
  void add_recent_tag(EventContext& ctx, const std::string& name);
  void add_recent_color(EventContext& ctx, const std::string& color);

  std::vector<Filter> filters_;
  bool ws_connected_ = true;
  std::uint64_t reconnect_attempts_ = 0;
  std::vector<Tag> recent_tags_;
  std::vector<std::string> recent_colors_;
};

}  // namespace tuvel_core::library
