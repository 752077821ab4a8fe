#pragma once

#include <string_view>

namespace tuvel_base::log {

// Targets of the two engines whose records pass only from warn up, whatever TUVEL_LOG says.
inline constexpr std::string_view kSearchEngineTarget = "search_engine";
inline constexpr std::string_view kWebsocketTarget = "websocket";

}  // namespace tuvel_base::log
