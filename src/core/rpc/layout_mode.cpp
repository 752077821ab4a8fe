/*
 * Converts a LayoutMode to and from its wire name. There are two ways in: a lenient one from plain
 * text that cannot fail, and a strict one from a JSON value that reports errors through its
 * Result.
 */
#include "core/rpc/layout_mode.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

// These names must match the ones in as_str and layout_mode_from_str, which spell them out
// separately.
constexpr auto kLayoutModeReader = json::externally_tagged<LayoutMode>(
    "LayoutMode", json::unit("waterfall", LayoutMode::Waterfall),
    json::unit("timeline", LayoutMode::Timeline));

}  // namespace

std::string_view as_str(LayoutMode mode) {
  return mode == LayoutMode::Timeline ? "timeline" : "waterfall";
}

LayoutMode layout_mode_from_str(std::string_view text) {
  return text == "timeline" ? LayoutMode::Timeline : LayoutMode::Waterfall;
}

json::Result<LayoutMode> read_layout_mode(json::Value&& value) {
  return kLayoutModeReader.read(std::move(value));
}

}  // namespace tuvel_core::rpc
