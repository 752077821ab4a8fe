#pragma once

// The page of one pin, shown large over the list it was opened from: the pin, its neighbours in
// that list, the frame its image is drawn in within the viewport, and the zoom (a factor from
// 0.1 to 4, shown as a percentage and as a slider position from 0 to 100). It closes its own
// modal route, through the router on a later turn, when filters are added to the list under it
// or when the shown pin is deleted. Zoom arithmetic is single precision, results cut toward
// zero.

#include <cstdint>
#include <optional>

#include "base/json/value.h"
#include "core/router/page.h"
#include "core/window.h"
#include "library/store/pin.h"

namespace tuvel_core::rpc {
struct ViewEvent;
}
namespace tuvel_library::event_loop {
struct Event;
}

namespace tuvel_core::library::pages::pin {

namespace json = tuvel_base::json;
using router::page::Page;
using router::page::PinNeighbours;
using router::page::Scroll;
using router::route::Route;
using tuvel_library::models::Pin;

// The image's size for the frame. A stored side of 0 takes the other side (a square); with no
// size at all the square has the viewport's shorter side, so that the ratios never divide by 0.
struct ImageSize {
  std::uint64_t w = 1;
  std::uint64_t h = 1;
};
ImageSize image_size(const Pin& pin, const Frame& viewport);

// The factor that fits the image into the viewport, never enlarging it.
float fit_factor(ImageSize image, const Frame& viewport);
// Mode 1: the image at `factor`; any other mode: fitted into the viewport. Centred in both.
Frame zoom_frame(std::int32_t mode, float factor, ImageSize image, const Frame& viewport);
// {"factor": the slider position, "label": "83%", "min": 10.0, "max": 400.0} for factor `shown`.
json::Value zoom_object(float shown);

class PinPage final : public Page {
 public:
  static constexpr float kMinFactor = 0.1f;
  static constexpr float kMaxFactor = 4.0f;

  PinPage() = default;

  // Shows another pin: the inspector, its neighbours from the page under this route, fitted.
  void load(EventContext& ctx, const Route& route, std::int64_t pin_id);
  // Computes the frame and the zoom object; writes nothing.
  void zooming(const Window& window, std::int32_t zoom_mode, float factor);
  // Fits the pin into the viewport and writes the props.
  void zoom_fit(EventContext& ctx, const Route& route);

  void initialize(EventContext& ctx, const Route& route) override;
  void handle_event(EventContext& ctx, const Route& route, const rpc::Event& event) override;
  // "pin", "prev", "next", "frame", "viewport" and "zoom"; the inspector flag is not used.
  void sync_state(EventContext& ctx, const Route& route, bool with_inspector) override;
  Scroll get_scroll() const override { return scroll_; }

  const std::optional<Pin>& pin() const { return pin_; }
  const PinNeighbours& neighbours() const { return neighbours_; }
  const Frame& frame() const { return frame_; }
  const json::Value& zoom() const { return zoom_; }
  std::int32_t zoom_mode() const { return zoom_mode_; }
  float factor() const { return factor_; }

 private:
  void sync(EventContext& ctx, const Route& route) { sync_state(ctx, route, false); }
  void on_view(EventContext& ctx, const Route& route, const rpc::ViewEvent& event);
  void on_library(EventContext& ctx, const Route& route,
                  const tuvel_library::event_loop::Event& event);
  // Reads the pin: found, it is shown and described in the inspector (true); missing, none is
  // shown; a failure is logged and changes nothing.
  bool read_pin(EventContext& ctx, std::int64_t pin_id);
  // The image size of the shown pin; none without a pin.
  std::optional<ImageSize> image(const Window& window) const;

  std::optional<Pin> pin_;
  PinNeighbours neighbours_;
  Scroll scroll_;
  json::Value zoom_;
  Frame frame_;
  std::int32_t zoom_mode_ = 0;
  float factor_ = 1.0f;
};

}  // namespace tuvel_core::library::pages::pin
