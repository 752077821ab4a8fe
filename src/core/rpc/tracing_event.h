#pragma once

// The "tracing" message group: switch the trace recorder on or off, and save what it holds.

#include <filesystem>
#include <string>
#include <variant>

#include "base/json/error.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct TracingEvent {
  struct Config {
    bool enabled;
    bool operator==(const Config&) const = default;
  };
  // The file the samples are written to (replaced when it exists).
  struct Save {
    std::filesystem::path path;
    bool operator==(const Save&) const = default;
  };

  std::variant<Config, Save> value;

  // The log form: "Config { enabled: true }", "Save { path: \"/tmp/t.json\" }".
  std::string to_string() const;

  // "method" and "params" from the members of a notification.
  static json::Result<TracingEvent> deserialize(json::Object&& members);

  bool operator==(const TracingEvent&) const = default;
};

}  // namespace tuvel_core::rpc
