/*
 * Reads a tracing notification into a `TracingEvent` through a constant table, and formats such an
 * event as text.
 */
#include "core/rpc/tracing_event.h"

#include "base/json/engine.h"

#include <fmt/format.h>

namespace tuvel_core::rpc {

namespace {

constexpr auto kTracingEventGroup = json::method_group<TracingEvent>(
    "TracingEvent",
    json::kind<TracingEvent::Config>(
        "config", json::field("enabled", &TracingEvent::Config::enabled, json::boolean)),
    json::kind<TracingEvent::Save>(
        "save", json::field("path", &TracingEvent::Save::path, json::path_text)));

}  // namespace

json::Result<TracingEvent> TracingEvent::deserialize(json::Object&& members) {
  return kTracingEventGroup.read(std::move(members));
}

std::string TracingEvent::to_string() const {
  if (const auto* config = std::get_if<Config>(&value)) {
    return fmt::format("Config {{ enabled: {} }}", config->enabled);
  }
  // With just two alternatives, whatever is not `Config` must be `Save`, so `std::get` cannot
  // throw here. A third alternative would need its own branch before this line.
  return fmt::format("Save {{ path: {} }}",
                     json::debug_quoted(std::get<Save>(value).path.string()));
}

}  // namespace tuvel_core::rpc
