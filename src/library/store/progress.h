#pragma once

// The lines a worker child process writes on its standard output, one compact JSON message per
// line: {"Progress":{"total":10,"done":3,"offset":0,"error":null}} or {"State":"Panic"}.
// `Progress` is also what the first-import jobs keep in their task's `progress` column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/error.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

struct Progress {
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::int64_t offset = 0;  // where the job resumes; a worker's reports carry 0
  std::optional<std::string> error;

  // {"total":..,"done":..,"offset":..,"error":..} in this order, no whitespace.
  std::string to_json_text() const;
  // An object (`error` may be absent or null) or an array of the four values.
  static json::Result<Progress> deserialize(json::Value&& value);
  static json::Result<Progress> from_json_text(std::string_view text);

  bool operator==(const Progress&) const = default;
};

enum class WorkerState : std::uint8_t { Ok, Panic };

struct WorkerMessage {
  std::variant<WorkerState, Progress> value;

  static WorkerMessage state(WorkerState state) { return WorkerMessage{state}; }
  static WorkerMessage progress(Progress progress) { return WorkerMessage{std::move(progress)}; }

  // The one-line text, without the line feed the worker prints after it.
  std::string to_json_text() const;
  // One line (its line feed included): an object of the single key "State" or "Progress".
  static json::Result<WorkerMessage> from_line(std::string_view line);

  bool operator==(const WorkerMessage&) const = default;
};

}  // namespace tuvel_library::models
