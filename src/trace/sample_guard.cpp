/*
 * Records the two ends of a timed block: open() stores a begin sample in the trace and keeps a
 * copy, which end() later turns into the end sample. An engaged `sample_` marks a block still
 * open, so a move has to empty its source.
 */
#include "trace/sample_guard.h"

#include "trace/trace.h"

namespace tuvel_core::trace {

SampleGuard SampleGuard::open(Trace& trace, StaticText name, const CategoriesT& categories,
                              std::optional<std::string> payload) {
  SampleGuard guard;
  guard.trace_ = &trace;
  guard.sample_ = Sample::new_instant(name, categories, std::move(payload));
  guard.sample_->event_type = SampleEventType::DurationBegin;
  trace.record(*guard.sample_);
  return guard;
}

SampleGuard::SampleGuard(SampleGuard&& other) noexcept
    : trace_(other.trace_), sample_(std::move(other.sample_)) {
  // Moving from an optional leaves it engaged, so without this reset the source's destructor would
  // record a second end.
  other.sample_.reset();
}

SampleGuard& SampleGuard::operator=(SampleGuard&& other) noexcept {
  if (this != &other) {
    end();
    trace_ = other.trace_;
    sample_ = std::move(other.sample_);
    other.sample_.reset();
  }
  return *this;
}

void SampleGuard::end() {
  if (!sample_) return;
  // Every field but the time and the kind stays that of the begin sample.
  sample_->timestamp_us = now_us();
  sample_->event_type = SampleEventType::DurationEnd;
  trace_->record(std::move(*sample_));
  sample_.reset();
}

}  // namespace tuvel_core::trace
