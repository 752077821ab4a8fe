/*
 * Builds trace samples and supplies the clock and the event letters for them. An instant sample
 * reads the clock, thread id and thread name during the call, so it has to be made on the thread
 * it describes. A metadata sample takes its time and thread id from the caller instead, and
 * carries no categories or thread name.
 */
#include "trace/sample.h"

#include <chrono>
#include <type_traits>

#include "base/platform/process.h"
#include "base/thread.h"

namespace tuvel_core::trace {

std::string_view event_type_letter(SampleEventType type) {
  constexpr std::string_view kLetters = "BEXibnestfNODM";
  // The enumerator's value is the index, so the letters must keep the enum's order: value 2 gives
  // "X". Value 14 would give an empty view, and a larger one would throw.
  return kLetters.substr(static_cast<std::size_t>(type), 1);
}

std::uint64_t now_us() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Rounds down to whole microseconds: 1999 ns gives 1. The clock is steady, so only differences
  // between readings have meaning, not the date.
  return static_cast<std::uint64_t>(ns) / 1000;
}

std::optional<std::string> Sample::current_thread_name() {
  auto name = tuvel_base::current_thread_name_if_set();
  if (!name) return std::nullopt;
  return std::string(*name);
}

Sample Sample::new_instant(StaticText name, const CategoriesT& categories,
                           std::optional<std::string> payload) {
  return Sample{
      .name = name,
      .categories = categories,
      .timestamp_us = now_us(),
      .event_type = SampleEventType::Instant,
      .duration_us = std::nullopt,
      .pid = tuvel_base::platform::process_id(),
      .tid = tuvel_base::platform::thread_id(),
      .thread_name = current_thread_name(),
      .args = SampleArgs{.payload = std::move(payload)},
  };
}

Sample Sample::new_metadata(std::uint64_t timestamp_us, MetadataType metadata, std::uint64_t tid) {
  SampleArgs args;
  // The visitor returns the event's name and fills `args` on the way, so it has to run before
  // `args` is moved into the sample.
  StaticText name = std::visit(
      [&](auto& entry) -> StaticText {
        using T = std::decay_t<decltype(entry)>;
        if constexpr (std::is_same_v<T, metadata::ProcessName>) {
          args.metadata_name = std::move(entry.name);
          return "process_name";
        } else if constexpr (std::is_same_v<T, metadata::ProcessLabels>) {
          args.metadata_name = std::move(entry.labels);
          return "process_labels";
        } else if constexpr (std::is_same_v<T, metadata::ProcessSortIndex>) {
          args.metadata_sort_index = entry.sort_index;
          return "process_sort_index";
        } else if constexpr (std::is_same_v<T, metadata::ThreadName>) {
          args.metadata_name = std::move(entry.name);
          return "thread_name";
        } else {
          // Takes whatever type has no branch above, so a new one with a `sort_index` would
          // compile and be named as a thread's.
          args.metadata_sort_index = entry.sort_index;
          return "thread_sort_index";
        }
      },
      metadata);
  return Sample{
      .name = name,
      .categories = std::nullopt,
      .timestamp_us = timestamp_us,
      .event_type = SampleEventType::Metadata,
      .duration_us = std::nullopt,
      .pid = tuvel_base::platform::process_id(),
      .tid = tid,
      .thread_name = std::nullopt,
      .args = std::move(args),
  };
}

}  // namespace tuvel_core::trace
