/*
 * Reads a view notification into a `ViewEvent`: the method name picks an entry of the constant
 * table, and the entry names the members that fill the matching struct. `deserialize` moves the
 * members into that table and returns its result.
 */
#include "core/rpc/view_event.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

// Each entry starts with "view_id", and the variant needs an entry here for every kind that is to
// be readable. Name and member pointer are paired by hand: since "x" and "y" have the same type,
// swapping their pointers would compile and exchange the coordinates. The scroll target's offset
// is read as a float, the zoom factor as a whole number, and the zoom point alone is optional.
constexpr auto kViewEventGroup = json::method_group<ViewEvent>(
    "ViewEvent",
    json::kind<ViewEvent::Scroll>("scroll",
                                  json::field("view_id", &ViewEvent::Scroll::view_id, json::usize),
                                  json::field("x", &ViewEvent::Scroll::x, json::usize),
                                  json::field("y", &ViewEvent::Scroll::y, json::usize)),
    json::kind<ViewEvent::Resize>("resize",
                                  json::field("view_id", &ViewEvent::Resize::view_id, json::usize),
                                  json::field("width", &ViewEvent::Resize::width, json::usize),
                                  json::field("height", &ViewEvent::Resize::height, json::usize)),
    json::kind<ViewEvent::ScrollTo>(
        "scroll_to", json::field("view_id", &ViewEvent::ScrollTo::view_id, json::usize),
        json::field("target", &ViewEvent::ScrollTo::target, json::text),
        json::field("offset", &ViewEvent::ScrollTo::offset, json::f32)),
    json::kind<ViewEvent::Zoom>(
        "zoom", json::field("view_id", &ViewEvent::Zoom::view_id, json::usize),
        json::field("factor", &ViewEvent::Zoom::factor, json::usize),
        json::optional_field("point", &ViewEvent::Zoom::point, json::nested<Point>)),
    json::kind<ViewEvent::ZoomIn>("zoom_in",
                                  json::field("view_id", &ViewEvent::ZoomIn::view_id, json::usize)),
    json::kind<ViewEvent::ZoomOut>(
        "zoom_out", json::field("view_id", &ViewEvent::ZoomOut::view_id, json::usize)),
    json::kind<ViewEvent::ZoomFit>(
        "zoom_fit", json::field("view_id", &ViewEvent::ZoomFit::view_id, json::usize)),
    json::kind<ViewEvent::ZoomFitWidth>(
        "zoom_fit_width", json::field("view_id", &ViewEvent::ZoomFitWidth::view_id, json::usize)),
    json::kind<ViewEvent::ZoomOne>(
        "zoom_one", json::field("view_id", &ViewEvent::ZoomOne::view_id, json::usize)));

}  // namespace

json::Result<ViewEvent> ViewEvent::deserialize(json::Object&& members) {
  return kViewEventGroup.read(std::move(members));
}

}  // namespace tuvel_core::rpc
