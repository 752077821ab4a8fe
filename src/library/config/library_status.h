#pragma once

// How far the local library is: nothing imported, importing, first full sync done, files fetched.
// Timestamps are whole seconds since the Unix epoch (UTC) at the moment the state was reached.

#include <cstdint>
#include <variant>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::config {

namespace json = tuvel_base::json;

// The kinds have no member initializers so that the variant stays default-constructible while
// the enclosing type is being defined; value-initialise them (`Synced{}`).
struct LibraryStatus {
  struct Init {
    bool operator==(const Init&) const = default;
  };
  struct Importing {
    bool operator==(const Importing&) const = default;
  };
  struct Synced {
    std::int64_t timestamp;
    bool operator==(const Synced&) const = default;
  };
  struct Ready {
    std::int64_t timestamp;
    bool operator==(const Ready&) const = default;
  };

  std::variant<Init, Importing, Synced, Ready> value;

  bool operator==(const LibraryStatus&) const = default;

  // Tagged by "status" ({"status":"synced","timestamp":12}), or the array ["synced", 12].
  static json::Result<LibraryStatus> deserialize(json::Value&& value);
  // "status" first, then "timestamp" where there is one.
  json::Value to_json() const;
};

// How the previous run ended; nothing stored counts as graceful.
struct Shutdown {
  struct Crashed {
    bool operator==(const Crashed&) const = default;
  };
  struct Graceful {
    bool operator==(const Graceful&) const = default;
  };

  std::variant<Crashed, Graceful> value;

  bool operator==(const Shutdown&) const = default;

  static json::Result<Shutdown> deserialize(json::Value&& value);
  json::Value to_json() const;
};

}  // namespace tuvel_library::config
