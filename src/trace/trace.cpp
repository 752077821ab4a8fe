/*
 * Keeps samples in a bounded store behind one mutex and hands out copies of them for saving. The
 * flag that recording sites read without the lock changes only together with the store's limit. A
 * snapshot puts process and thread name entries, derived from the stored samples, ahead of the
 * samples.
 */
#include "trace/trace.h"

#include <unordered_map>

#include "trace/process_name.h"

namespace tuvel_core::trace {

void Trace::enable_config(const Config& config) {
  std::lock_guard lock(mutex_);
  samples_.reset_limit(config.max_samples());
  enabled_.store(true, std::memory_order_release);
}

void Trace::disable() {
  std::lock_guard lock(mutex_);
  samples_.reset_limit(0);
  enabled_.store(false, std::memory_order_release);
}

void Trace::record(Sample sample) {
  std::lock_guard lock(mutex_);
  samples_.push_back(std::move(sample));
}

std::vector<Sample> Trace::samples_cloned_unsorted() const {
  std::lock_guard lock(mutex_);
  std::vector<Sample> out;
  // The metadata needs the time and thread of an oldest sample, so an empty store yields no
  // entries whatsoever.
  if (samples_.empty()) return out;

  const Sample& oldest = samples_[0];
  // The oldest timestamp / 1000, not the timestamp itself: the entries sort before every sample.
  const std::uint64_t t0 = oldest.timestamp_us / 1000;
  out.reserve(samples_.size() + 8);
  if (auto name = process_name(current_exe())) {
    out.push_back(Sample::new_metadata(t0, metadata::ProcessName{std::move(*name)}, oldest.tid));
  }

  std::unordered_map<std::uint64_t, std::string> thread_names;
  samples_.for_each([&](const Sample& sample) {
    if (!sample.thread_name) return;
    // The map holds the last name seen per thread: names A, A, B, A on one thread give three
    // entries, A, B and A.
    auto [seen, inserted] = thread_names.try_emplace(sample.tid, *sample.thread_name);
    if (!inserted) {
      if (seen->second == *sample.thread_name) return;
      seen->second = *sample.thread_name;
    }
    out.push_back(Sample::new_metadata(t0, metadata::ThreadName{*sample.thread_name}, sample.tid));
  });

  samples_.for_each([&](const Sample& sample) { out.push_back(sample); });
  return out;
}

Trace& global() {
  // Never destroyed: threads still recording while the process exits must not find it gone.
  static Trace* const trace = new Trace();
  return *trace;
}

}  // namespace tuvel_core::trace
