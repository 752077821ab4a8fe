/*
 * Checks the window's state: the frame left for the view once the panels are taken off, the
 * changes that messages make, and the exchange with the stored layout. Expected frames are written
 * as x, y, width, height. The message test compares whole windows, so a member changed by mistake
 * shows up too.
 */
#include "core/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/json/write.h"
#include "core/rpc/window_event.h"
#include "library/config/layout.h"

namespace tuvel_core {
namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

// With the defaults the frame starts right of the 220 wide sidebar and below the 64 high bar, and
// is 800 - 220 - 220 = 360 wide and 600 - 64 = 536 high. A hidden panel gives its width back: 580.
TEST(WindowTest, ViewportFrames) {
  struct Case {
    const char* name;
    Window window;
    bool with_scrollbar;
    Frame frame;
  };
  const Window defaults;
  Window scrolled;
  scrolled.scrollbar_width = 17;
  Window no_sidebar;
  no_sidebar.show_sidebar = false;
  Window no_inspector;
  no_inspector.show_inspector = false;
  // Panels wider than the window and a bar taller than it leave nothing, never a wrapped size.
  Window narrow;
  narrow.width = 300;
  narrow.height = 50;
  // The panels leave 450 - 440 = 10, less than the scroll bar's 17, so the width stops at 0.
  Window bar_past_window = scrolled;
  bar_past_window.width = 450;
  // Panel sizes can be far larger than a frame's x and y, which stop at the largest signed 32-bit
  // value.
  Window huge_panels;
  huge_panels.sidebar_width = kHuge;
  huge_panels.navbar_height = kHuge;
  const Case cases[] = {
      {"defaults", defaults, false, {220, 64, 360, 536}},
      {"scroll bar subtracted", scrolled, true, {220, 64, 343, 536}},
      {"scroll bar left in", scrolled, false, {220, 64, 360, 536}},
      {"sidebar hidden", no_sidebar, false, {0, 64, 580, 536}},
      {"inspector hidden", no_inspector, false, {220, 64, 580, 536}},
      {"panels wider than the window", narrow, false, {220, 64, 0, 0}},
      {"scroll bar past what the panels leave", bar_past_window, true, {220, 64, 0, 536}},
      {"sizes past the signed range",
       huge_panels,
       false,
       {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.window.viewport_frame(c.with_scrollbar), c.frame) << c.name;
  }
}

TEST(WindowTest, AFrameIsWrittenWithItsFourMembers) {
  EXPECT_EQ(json::to_text(Frame{220, 64, 360, 536}.to_json()),
            R"({"h":536,"w":360,"x":220,"y":64})");
  EXPECT_EQ(json::to_text(Frame{-3, 0, 0, 0}.to_json()), R"({"h":0,"w":0,"x":-3,"y":0})");
}

TEST(WindowTest, MessagesStoreWhatTheyCarry) {
  using E = rpc::WindowEvent;
  Window window;
  window.apply(E{E::Resize{1000, 700, 50, 180, 240, 15}});
  window.apply(E{E::Scroll{3, 4000}});
  window.apply(E{E::Layout{rpc::LayoutMode::Timeline, false, true}});
  Window expected;
  expected.width = 1000;
  expected.height = 700;
  expected.navbar_height = 50;
  expected.sidebar_width = 180;
  expected.inspector_width = 240;
  expected.scrollbar_width = 15;
  expected.scroll_x = 3;
  expected.scroll_y = 4000;
  expected.mode = rpc::LayoutMode::Timeline;
  expected.show_sidebar = false;
  EXPECT_EQ(window, expected);
  // A connect reports no panel widths: those stay.
  window.apply(E{E::Connect{640, 480, 40, 0}});
  // A disconnect changes nothing, so the window still equals what the connect left.
  window.apply(E{E::Disconnect{}});
  expected.width = 640;
  expected.height = 480;
  expected.navbar_height = 40;
  expected.scrollbar_width = 0;
  EXPECT_EQ(window, expected);
}

TEST(WindowTest, TheStoredLayoutGivesTheStartAndTakesTheSettingsBack) {
  tuvel_library::config::Layout stored;
  stored.mode = "Timeline";  // the mode must read exactly "timeline"
  stored.show_inspector = false;
  stored.sidebar_width = 300;
  stored.pin_cell_zoom_factor = 70;
  // An unknown mode is no error: the window falls back to Waterfall.
  Window window = Window::from_layout(stored);
  EXPECT_EQ(window.mode, rpc::LayoutMode::Waterfall);
  EXPECT_FALSE(window.show_inspector);
  EXPECT_EQ(window.sidebar_width, 300u);
  EXPECT_EQ(window.width, 800u);
  stored.mode = "timeline";
  EXPECT_EQ(Window::from_layout(stored).mode, rpc::LayoutMode::Timeline);

  window.mode = rpc::LayoutMode::Timeline;
  window.inspector_width = 260;
  window.show_sidebar = false;
  // Storing overwrites the window's own settings but leaves the zoom factor at 70, so a caller
  // that wants to keep such values must pass the loaded layout, not a fresh one.
  window.store_into(stored);
  EXPECT_EQ(stored.mode, "timeline");
  EXPECT_EQ(stored.inspector_width, 260u);
  EXPECT_FALSE(stored.show_sidebar);
  EXPECT_FALSE(stored.show_inspector);
  EXPECT_EQ(stored.pin_cell_zoom_factor, 70u);
}

}  // namespace
}  // namespace tuvel_core
