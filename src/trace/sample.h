#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "trace/categories.h"
#include "trace/static_text.h"

namespace tuvel_core::trace {

// The kind of a sample; its letter is what the trace file writes as "ph".
enum class SampleEventType : std::uint8_t {
  DurationBegin,
  DurationEnd,
  CompleteDuration,
  Instant,
  AsyncStart,
  AsyncInstant,
  AsyncEnd,
  FlowStart,
  FlowInstant,
  FlowEnd,
  ObjectCreated,
  ObjectSnapshot,
  ObjectDestroyed,
  Metadata,
};

// "B", "E", "X", "i", "b", "n", "e", "s", "t", "f", "N", "O", "D" or "M".
std::string_view event_type_letter(SampleEventType type);

struct SampleArgs {
  std::optional<std::string> payload;        // free text of the recording site
  std::optional<std::string> metadata_name;  // the name a metadata entry carries
  std::optional<std::int32_t> metadata_sort_index;
};

namespace metadata {
struct ProcessName {
  std::string name;
};
struct ProcessLabels {
  std::string labels;
};
struct ProcessSortIndex {
  std::int32_t sort_index;
};
struct ThreadName {
  std::string name;
};
struct ThreadSortIndex {
  std::int32_t sort_index;
};
}  // namespace metadata

using MetadataType =
    std::variant<metadata::ProcessName, metadata::ProcessLabels, metadata::ProcessSortIndex,
                 metadata::ThreadName, metadata::ThreadSortIndex>;

// Microseconds of the monotonic clock (its own origin, not the Unix epoch).
std::uint64_t now_us();

// One trace event. A plain value: copies are deep.
struct Sample {
  StaticOrOwned name{StaticText("")};
  std::optional<CategoriesT> categories;
  std::uint64_t timestamp_us = 0;
  SampleEventType event_type = SampleEventType::Instant;
  std::optional<std::uint64_t> duration_us;
  std::uint64_t pid = 0;
  std::uint64_t tid = 0;
  std::optional<std::string> thread_name;
  std::optional<SampleArgs> args;

  // An instant of the calling thread, now, with args holding the payload (or nothing).
  static Sample new_instant(StaticText name, const CategoriesT& categories,
                            std::optional<std::string> payload);

  // A metadata entry ("process_name", "thread_name", ...) of this process without categories.
  static Sample new_metadata(std::uint64_t timestamp_us, MetadataType metadata, std::uint64_t tid);

  // An owned copy of the calling thread's name; nothing for a thread created without one.
  static std::optional<std::string> current_thread_name();

  // Samples order by timestamp alone: this is the order the trace file is written in.
  friend std::weak_ordering operator<=>(const Sample& a, const Sample& b) {
    return a.timestamp_us <=> b.timestamp_us;
  }
  friend bool operator==(const Sample& a, const Sample& b) {
    return a.timestamp_us == b.timestamp_us;
  }
};

}  // namespace tuvel_core::trace
