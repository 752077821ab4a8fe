#pragma once

// The "load" message group: the front end asks the current page for more of its content, for
// what lies before or after an offset, or for one page.

#include <cstdint>
#include <variant>

#include "base/json/engine.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct LoadEvent {
  struct More {
    bool operator==(const More&) const = default;
  };
  struct Before {
    std::int64_t offset;
    bool operator==(const Before&) const = default;
  };
  struct After {
    std::int64_t offset;
    bool operator==(const After&) const = default;
  };
  struct Page {
    std::uint64_t page;
    bool operator==(const Page&) const = default;
  };

  std::variant<More, Before, After, Page> value;

  bool operator==(const LoadEvent&) const = default;
};

inline constexpr auto kLoadEventGroup = json::method_group<LoadEvent>(
    "LoadEvent", json::unit<LoadEvent::More>("more"),
    json::kind<LoadEvent::Before>("before",
                                  json::field("offset", &LoadEvent::Before::offset, json::id)),
    json::kind<LoadEvent::After>("after",
                                 json::field("offset", &LoadEvent::After::offset, json::id)),
    json::kind<LoadEvent::Page>("page", json::field("page", &LoadEvent::Page::page, json::usize)));

}  // namespace tuvel_core::rpc
