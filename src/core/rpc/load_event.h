#pragma once

// The "load" message group: the front end asks the current page for more of its content, for
// what lies before or after an offset, or for one page.

#include <cstdint>
#include <variant>

#include "base/json/error.h"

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

  // "method" and "params" from the members of a notification.
  static json::Result<LoadEvent> deserialize(json::Object&& members);

  bool operator==(const LoadEvent&) const = default;
};

}  // namespace tuvel_core::rpc
