/*
 * Reads a window notification into a `WindowEvent`, choosing the struct by method name from one
 * constant table. `deserialize` passes the members straight to it.
 */
#include "core/rpc/window_event.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

// "connect" lists no sidebar or inspector width, so code handling it cannot take them from the
// event as it can from "resize". The layout mode is read by the function `read_layout_mode`, given
// as a template argument, while the other fields use the engine's stock readers. All sizes share
// one integer type, so the compiler would not notice a name paired with the wrong size member.
constexpr auto kWindowEventGroup = json::method_group<WindowEvent>(
    "WindowEvent",
    json::kind<WindowEvent::Scroll>("scroll",
                                    json::field("x", &WindowEvent::Scroll::x, json::usize),
                                    json::field("y", &WindowEvent::Scroll::y, json::usize)),
    json::kind<WindowEvent::Resize>(
        "resize", json::field("width", &WindowEvent::Resize::width, json::usize),
        json::field("height", &WindowEvent::Resize::height, json::usize),
        json::field("navbar_height", &WindowEvent::Resize::navbar_height, json::usize),
        json::field("sidebar_width", &WindowEvent::Resize::sidebar_width, json::usize),
        json::field("inspector_width", &WindowEvent::Resize::inspector_width, json::usize),
        json::field("scrollbar_width", &WindowEvent::Resize::scrollbar_width, json::usize)),
    json::kind<WindowEvent::Layout>(
        "layout", json::field("mode", &WindowEvent::Layout::mode, json::reader<&read_layout_mode>),
        json::field("show_sidebar", &WindowEvent::Layout::show_sidebar, json::boolean),
        json::field("show_inspector", &WindowEvent::Layout::show_inspector, json::boolean)),
    json::kind<WindowEvent::Connect>(
        "connect", json::field("width", &WindowEvent::Connect::width, json::usize),
        json::field("height", &WindowEvent::Connect::height, json::usize),
        json::field("navbar_height", &WindowEvent::Connect::navbar_height, json::usize),
        json::field("scrollbar_width", &WindowEvent::Connect::scrollbar_width, json::usize)),
    json::unit<WindowEvent::Disconnect>("disconnect"));

}  // namespace

json::Result<WindowEvent> WindowEvent::deserialize(json::Object&& members) {
  return kWindowEventGroup.read(std::move(members));
}

}  // namespace tuvel_core::rpc
