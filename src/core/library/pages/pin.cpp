/*
 * Shows one pin, computing where its image sits in the viewport and at what zoom, and steps to the
 * neighbouring pins. load reads the pin, asks the page of the list beneath for its neighbours and
 * fits the image; zooming then recomputes frame_, zoom_mode_, factor_ and zoom_ together, and sync
 * sends them. Mode 1 shows the image at factor_, while mode 0 fits it to the viewport. zooming
 * sends nothing itself, so its callers follow it with a sync.
 */
#include "core/library/pages/pin.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "base/log.h"
#include "base/saturate.h"
#include "core/event_context.h"
#include "core/library/inspector.h"
#include "core/router/router.h"
#include "core/rpc/event.h"
#include "library/library.h"

namespace tuvel_core::library::pages::pin {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::pages::pin";

using router::route::RouteMatch;
using tuvel_base::saturate_cast;

// Converts before dividing, so 3 and 2 give 1.5 and not 1.
float ratio(std::uint64_t a, std::uint64_t b) {
  return static_cast<float>(a) / static_cast<float>(b);
}

// Half the room left around a side, rounded toward zero; negative when the side is larger.
std::int32_t centre(std::uint64_t room, std::uint64_t side) {
  // The subtraction is done on signed values because an unsigned one would wrap: a room of 800 and
  // a side of 1000 give -100.
  return saturate_cast<std::int32_t>(
      (saturate_cast<std::int64_t>(room) - saturate_cast<std::int64_t>(side)) / 2);
}

}  // namespace

// Guarantees two sides above zero, which the divisions in fit_factor and zoom_frame rely on. A
// size of 0 by 600 becomes 600 by 600; with both sides unknown, a viewport of 1200 by 800 gives
// 800 by 800, and an empty viewport gives 1 by 1.
ImageSize image_size(const Pin& pin, const Frame& viewport) {
  std::uint64_t w = saturate_cast<std::uint64_t>(pin.img_width);
  std::uint64_t h = saturate_cast<std::uint64_t>(pin.img_height);
  if (w == 0 && h == 0) {
    w = h = std::max<std::uint64_t>(std::min(viewport.w, viewport.h), 1);
  } else if (w == 0) {
    w = h;
  } else if (h == 0) {
    h = w;
  }
  return {w, h};
}

// Finds the width at which the whole image fits and caps it at the image's own, so the factor
// never exceeds 1. A 1000 by 1000 image in a 1000 by 500 viewport gets a width of 500 and a factor
// of 0.5; a 400 by 200 image stays at 1.
float fit_factor(ImageSize image, const Frame& viewport) {
  std::uint64_t w = ratio(viewport.w, viewport.h) > ratio(image.w, image.h)
                        ? viewport.h * image.w / image.h
                        : viewport.w;
  w = std::min(w, image.w);
  return ratio(w, image.w);
}

Frame zoom_frame(std::int32_t mode, float factor, ImageSize image, const Frame& viewport) {
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  if (mode == 1) {
    w = saturate_cast<std::uint64_t>(static_cast<float>(image.w) * factor);
    h = saturate_cast<std::uint64_t>(static_cast<float>(image.h) * factor);
  } else {
    // Outside mode 1 the factor is ignored and the tighter side decides. A 2000 by 500 image in a
    // 1000 by 500 viewport becomes 1000 by 250, placed at x 0 and y 125.
    if (ratio(viewport.w, viewport.h) <= ratio(image.w, image.h)) {
      w = viewport.w;
      h = viewport.w * image.h / image.w;
    } else {
      h = viewport.h;
      w = viewport.h * image.w / image.h;
    }
    // An image smaller than the viewport keeps its own size instead of being enlarged.
    if (w > image.w) {
      w = image.w;
      h = image.h;
    }
  }
  return Frame{centre(viewport.w, w), centre(viewport.h, h), w, h};
}

// Maps factors from 0.1 to 4.0 onto slider positions 0 to 100, holding anything lower at 0. A
// factor of 1.0 gives position 23 and the label 100%.
json::Value zoom_object(float shown) {
  const std::int64_t slider =
      shown <= 0.1f ? 0 : saturate_cast<std::int64_t>((shown - 0.1f) / 3.9f * 100.0f);
  json::Object out;
  out.emplace_back("factor", slider);
  out.emplace_back("label", std::to_string(saturate_cast<std::int64_t>(shown * 100.0f)) + "%");
  out.emplace_back("min", 10.0);
  out.emplace_back("max", 400.0);
  return out;
}

std::optional<ImageSize> PinPage::image(const Window& window) const {
  if (!pin_) return std::nullopt;
  return image_size(*pin_, window.viewport_frame(false));
}

// Without a pin the frame is empty, but mode and factor are still recorded. Mode 0 reports a zoom
// of 1.0 whatever the factor.
void PinPage::zooming(const Window& window, std::int32_t zoom_mode, float factor) {
  const Frame viewport = window.viewport_frame(false);
  if (const auto size = image(window)) {
    frame_ = zoom_frame(zoom_mode, factor, *size, viewport);
  } else {
    frame_ = Frame{};
  }
  zoom_mode_ = zoom_mode;
  factor_ = factor;
  zoom_ = zoom_object(zoom_mode == 0 ? 1.0f : factor);
}

// The fit is stored as an ordinary mode 1 factor, so zooming in or out continues from the fitted
// size.
void PinPage::zoom_fit(EventContext& ctx, const Route& route) {
  if (const auto size = image(ctx.window)) {
    zooming(ctx.window, 1, fit_factor(*size, ctx.window.viewport_frame(false)));
  } else {
    zooming(ctx.window, 0, factor_);
  }
  sync(ctx, route);
}

// False has two meanings: a failed read keeps the old pin_, while a pin that does not exist
// empties it.
bool PinPage::read_pin(EventContext& ctx, std::int64_t pin_id) {
  auto read = ctx.lib().get_pin(pin_id);
  if (!read) {
    LOG_ERROR("error loading pin: {}", read.error().debug());
    return false;
  }
  if (!*read) {
    pin_.reset();
    return false;
  }
  const Pin& found = **read;
  // The inspector is served first because found refers into read, whose pin the next statement
  // moves away.
  inspector::sync(ctx, inspector::inspect_pins(std::span<const Pin>(&found, 1)));
  pin_ = std::move(**read);
  return true;
}

void PinPage::load(EventContext& ctx, const Route& route, std::int64_t pin_id) {
  if (read_pin(ctx, pin_id)) {
    // The neighbours in the list under this route, as that list's page knows them.
    neighbours_ = PinNeighbours{};
    // With no list page beneath, both neighbours stay empty and the next and previous events do
    // nothing. If the pin could not be read, this block is skipped and the earlier neighbours
    // remain.
    if (auto back = ctx.router.get_back_route(route.id)) {
      if (auto page = ctx.router.get_page(*back)) {
        neighbours_ = page->get_context(ctx, *back, pin_id);
      }
    }
  }
  zoom_fit(ctx, route);
}

// Any other route loads nothing and sends no state from here.
void PinPage::initialize(EventContext& ctx, const Route& route) {
  if (const auto* match = std::get_if<RouteMatch::PinsPin>(&route.page.value)) {
    load(ctx, route, match->pin_id);
  }
}

// The inspector flag is unused, since read_pin updates the inspector itself. Missing neighbours
// are sent as null, present ones as strings.
void PinPage::sync_state(EventContext& ctx, const Route& route, bool) {
  auto id_or_null = [](const std::optional<std::int64_t>& id) {
    return id ? json::Value(std::to_string(*id)) : json::Value(nullptr);
  };
  json::Object props;
  props.emplace_back("pin", pin_ ? ctx.lib().pin_to_cell(*pin_).to_json() : json::Value(nullptr));
  props.emplace_back("prev", id_or_null(neighbours_.prev));
  props.emplace_back("next", id_or_null(neighbours_.next));
  props.emplace_back("frame", frame_.to_json());
  props.emplace_back("viewport", ctx.window.viewport_frame(false).to_json());
  props.emplace_back("zoom", zoom_);
  merge(ctx, route, std::move(props));
}

void PinPage::on_view(EventContext& ctx, const Route& route, const rpc::ViewEvent& event) {
  using V = rpc::ViewEvent;
  // Zoom events act only while this route is the current one; scrolling and resizing are handled
  // regardless.
  const bool current = ctx.router.is_current(route.id);
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if (e.view_id != 1) return;
        if constexpr (std::is_same_v<T, V::Scroll>) {
          scroll_ = Scroll{e.x, e.y};
        } else if constexpr (std::is_same_v<T, V::Resize>) {
          // Only sends the state again; the frame is recomputed on window events.
          sync(ctx, route);
        } else if constexpr (std::is_same_v<T, V::Zoom>) {
          if (!current) return;
          // The slider position, 0 to 100, is not held to the factor's range.
          const float f = static_cast<float>(e.factor) / 100.0f * 3.9f + 0.1f;
          // An unchanged factor sends nothing. The slider holds whole steps, so the way back is
          // inexact: 1.0 shows as 23, and 23 returns as about 0.997.
          if (zoom_mode_ == 1 && f == factor_) return;
          zooming(ctx.window, 1, f);
          sync(ctx, route);
        } else if constexpr (std::is_same_v<T, V::ZoomIn>) {
          // Steps by 0.1 and stops at the limit. Outside mode 1 the step is ignored.
          if (!current || zoom_mode_ != 1 || !(factor_ < kMaxFactor)) return;
          zooming(ctx.window, 1, std::min(kMaxFactor, factor_ + 0.1f));
          sync(ctx, route);
        } else if constexpr (std::is_same_v<T, V::ZoomOut>) {
          // A fitted factor may already lie below the minimum; zooming out then does nothing
          // rather than jumping up to it.
          if (!current || zoom_mode_ != 1 || !(factor_ > kMinFactor)) return;
          zooming(ctx.window, 1, std::max(kMinFactor, factor_ - 0.1f));
          sync(ctx, route);
        } else if constexpr (std::is_same_v<T, V::ZoomFit>) {
          if (current) zoom_fit(ctx, route);
        } else if constexpr (std::is_same_v<T, V::ZoomFitWidth>) {
          if (!current) return;
          if (const auto size = image(ctx.window)) {
            const std::uint64_t vw = ctx.window.viewport_frame(false).w;
            // A 2000 wide image in a 1000 wide viewport gets 0.5; one narrower than the viewport
            // stays at 1.
            zooming(ctx.window, 1, ratio(std::min(size->w, vw), size->w));
          } else {
            zooming(ctx.window, 0, factor_);
          }
          // A tall image starts at its top, not above the viewport.
          frame_.y = std::max(frame_.y, 0);
          sync(ctx, route);
        } else if constexpr (std::is_same_v<T, V::ZoomOne>) {
          if (!current) return;
          if (pin_) zooming(ctx.window, 1, 1.0f);
          sync(ctx, route);
        }
        // ScrollTo has no meaning for one pin.
      },
      event.value);
}

void PinPage::on_library(EventContext& ctx, const Route& route,
                         const tuvel_library::event_loop::Event& event) {
  using E = tuvel_library::event_loop::Event;
  // Settled before anything else, so events about other pins, or arriving while no pin is held,
  // cost no read.
  const bool shown_pin = [&] {
    if (!pin_) return false;
    if (const auto* d = std::get_if<E::PinDeleted>(&event.value)) return d->pin_id == pin_->id;
    if (const auto* u = std::get_if<E::PinUpdated>(&event.value)) return u->pin_id == pin_->id;
    return false;
  }();
  if (!shown_pin) return;
  if (std::holds_alternative<E::PinDeleted>(event.value)) {
    // The modal is closed only if there is a route beneath it to return to.
    const auto back = ctx.router.routes().get_back_route_id(route.id);
    if (back && ctx.router.get_route(*back)) router::router::schedule_do_close_modal(ctx);
    return;
  }
  // The frame and the neighbours stay.
  read_pin(ctx, pin_->id);
  // Sent whatever read_pin returned: the pin may have been replaced, emptied or kept.
  sync(ctx, route);
}

void PinPage::handle_event(EventContext& ctx, const Route& route, const rpc::Event& event) {
  using P = rpc::PageEvent;
  using W = rpc::WindowEvent;
  if (const auto* page = std::get_if<P>(&event.message)) {
    if (std::holds_alternative<P::AddFilters>(page->value)) {
      // The list under this pin changes: the pin's modal route closes on a later turn.
      router::router::schedule_do_close_modal(ctx);
    } else if (std::holds_alternative<P::Next>(page->value) && neighbours_.next) {
      // The neighbour's id is passed to load by value, which matters because load resets
      // neighbours_ while it still needs the id.
      zoom_mode_ = 0;
      load(ctx, route, *neighbours_.next);
    } else if (std::holds_alternative<P::Prev>(page->value) && neighbours_.prev) {
      zoom_mode_ = 0;
      load(ctx, route, *neighbours_.prev);
    }
  } else if (const auto* window = std::get_if<W>(&event.message)) {
    if (std::holds_alternative<W::Resize>(window->value) ||
        std::holds_alternative<W::Layout>(window->value)) {
      // Keeps the chosen mode and factor and recomputes the frame for the new viewport; a mode 1
      // image is centred again, not fitted again.
      zooming(ctx.window, zoom_mode_ == 1 ? 1 : 0, factor_);
      sync(ctx, route);
    }
  } else if (const auto* view = std::get_if<rpc::ViewEvent>(&event.message)) {
    on_view(ctx, route, *view);
  } else if (const auto* library = std::get_if<tuvel_library::event_loop::Event>(&event.message)) {
    on_library(ctx, route, *library);
  }
}

}  // namespace tuvel_core::library::pages::pin
