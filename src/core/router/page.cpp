/*
 * Supplies the neutral behaviour of a page and its helpers for writing props. Each helper turns
 * the route id into a path under the props root and passes at most one change to ctx.swap; no
 * state is held here. The hooks are empty or return an empty answer, apart from destroy, which
 * takes out the entry that the helpers built up.
 */
#include "core/router/page.h"

#include "base/log.h"
#include "core/event_context.h"
#include "core/router/action.h"
#include "library/state/change.h"
#include "library/state/paths.h"

namespace tuvel_core::router::page {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::router::page";

using tuvel_library::Change;

// Route 5 with "scrollbar/scroll-to" gives "/props/~i5/scrollbar/scroll-to". The joining slash is
// added here, so `relative` starts without one.
std::string nested_path(RouteId id, std::string_view relative) {
  std::string path = props_path(id);
  path += '/';
  path += relative;
  return path;
}

}  // namespace

std::string props_path(RouteId id) {
  return std::string(tuvel_library::state_paths::kProps) + "/~i" + std::to_string(id);
}

Page::~Page() = default;

void Page::initialize(EventContext&, const Route&) {}

// Runs for a removed route even when the page object lives on for another route with an equal
// match. Only the entry of the given id goes, so the other route's props stay. An override has to
// drop the entry itself or call this one.
void Page::destroy(EventContext& ctx, const Route& route) {
  LOG_DEBUG("destroy page props: {}", route.to_string());
  ctx.swap(Change{Change::Dissoc{props_path(route.id)}});
}

void Page::on_data(EventContext&, const Route&, std::uint64_t, json::Value) {}

void Page::on_error(EventContext&, const Route&, std::uint64_t, std::int64_t, std::string) {}

void Page::handle_event(EventContext&, const Route&, const rpc::Event&) {}

std::optional<tuvel_rpc::Response> Page::handle_request(EventContext&, const Route&, rpc::Request) {
  return std::nullopt;
}

void Page::sync_state(EventContext&, const Route&, bool) {}

Scroll Page::get_scroll() const { return {}; }

void Page::refresh(EventContext&, const Route&) {}

void Page::prepare_for_reuse(EventContext&, const Route&) {}

PinNeighbours Page::get_context(EventContext&, const Route&, std::int64_t) { return {}; }

void Page::close_modal(EventContext&, const Route&) {}

void Page::assoc(EventContext& ctx, const Route& route, json::Value value) {
  ctx.swap(Change{Change::Assoc{props_path(route.id), std::move(value)}});
}

void Page::assoc_in(EventContext& ctx, const Route& route, std::string_view relative,
                    json::Value value) {
  ctx.swap(Change{Change::Assoc{nested_path(route.id, relative), std::move(value)}});
}

void Page::dissoc_in(EventContext& ctx, const Route& route, std::string_view relative) {
  ctx.swap(Change{Change::Dissoc{nested_path(route.id, relative)}});
}

void Page::merge(EventContext& ctx, const Route& route, json::Value value) {
  if (value.if_object() == nullptr) return;
  ctx.swap(Change{Change::Merge{props_path(route.id), std::move(value)}});
}

void Page::concat(EventContext& ctx, const Route& route, std::string_view relative,
                  json::Value value) {
  // Even a single item must come wrapped in an array; a bare object is ignored without a change.
  if (value.if_array() == nullptr) return;
  ctx.swap(Change{Change::Concat{nested_path(route.id, relative), std::move(value)}});
}

std::unique_ptr<library::actions::Action> Page::create_action(EventContext&, const Route&,
                                                              const rpc::ActionEvent&) {
  return nullptr;
}

}  // namespace tuvel_core::router::page
