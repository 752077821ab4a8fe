#pragma once

// The "tracing" message group: switch the trace recorder on or off, and save what it holds.

#include <filesystem>
#include <string>
#include <variant>

#include "base/json/engine.h"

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

  bool operator==(const TracingEvent&) const = default;
};

inline constexpr auto kTracingEventGroup = json::method_group<TracingEvent>(
    "TracingEvent",
    json::kind<TracingEvent::Config>(
        "config", json::field("enabled", &TracingEvent::Config::enabled, json::boolean)),
    json::kind<TracingEvent::Save>(
        "save", json::field("path", &TracingEvent::Save::path, json::path_text)));

}  // namespace tuvel_core::rpc
