/*
 * Converts the window layout to and from JSON through one table of fields, each with the default
 * used when its key is absent. The inspector shares the sidebar's defaults for visibility and
 * width. The table is built during static initialisation, so deserialize must not be called from a
 * static initialiser in another source file, which could run earlier.
 */
#include "library/config/layout.h"

#include "base/json/engine.h"

namespace tuvel_library::config {
namespace {

// Not constexpr: the mode's default is a std::string.
const auto kLayoutReader =
    json::record<Layout>(
        "struct Layout",
        json::defaulted_field("mode", &Layout::mode, json::text, default_layout_mode()),
        json::defaulted_field("pin_cell_zoom_factor", &Layout::pin_cell_zoom_factor, json::u64,
                              default_pin_cell_zoom_factor()),
        json::defaulted_field("show_sidebar", &Layout::show_sidebar, json::boolean,
                              default_show_sidebar()),
        json::defaulted_field("show_inspector", &Layout::show_inspector, json::boolean,
                              default_show_sidebar()),
        json::defaulted_field("sidebar_width", &Layout::sidebar_width, json::u64,
                              default_sidebar_width()),
        json::defaulted_field("inspector_width", &Layout::inspector_width, json::u64,
                              default_sidebar_width()))
        .with_array_form();

}  // namespace

// The array ["timeline", 80] sets the mode and the zoom factor; the other four fields take their
// defaults, both panels shown and 220 wide.
json::Result<Layout> Layout::deserialize(json::Value&& value) {
  return kLayoutReader.read(std::move(value));
}

// The members follow the reader's field order, so their values in sequence also match its array
// form.
json::Value Layout::to_json() const {
  json::Object out;
  out.reserve(6);
  out.emplace_back("mode", mode);
  out.emplace_back("pin_cell_zoom_factor", pin_cell_zoom_factor);
  out.emplace_back("show_sidebar", show_sidebar);
  out.emplace_back("show_inspector", show_inspector);
  out.emplace_back("sidebar_width", sidebar_width);
  out.emplace_back("inspector_width", inspector_width);
  return out;
}

}  // namespace tuvel_library::config
