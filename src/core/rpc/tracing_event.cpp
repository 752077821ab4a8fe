#include "core/rpc/tracing_event.h"

#include <fmt/format.h>

namespace tuvel_core::rpc {

std::string TracingEvent::to_string() const {
  if (const auto* config = std::get_if<Config>(&value)) {
    return fmt::format("Config {{ enabled: {} }}", config->enabled);
  }
  return fmt::format("Save {{ path: {} }}",
                     json::debug_quoted(std::get<Save>(value).path.string()));
}

}  // namespace tuvel_core::rpc
