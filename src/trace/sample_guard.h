#pragma once

#include <optional>
#include <string>

#include "trace/categories.h"
#include "trace/sample.h"
#include "trace/static_text.h"

namespace tuvel_core::trace {

class Trace;

// An open duration block: its begin sample is recorded when it is opened, its end sample when
// the guard is destroyed. An empty guard (sampling was off) records nothing. Move-only.
class [[nodiscard]] SampleGuard {
 public:
  SampleGuard() = default;

  // Records the begin sample into `trace` at once and keeps it for the end.
  static SampleGuard open(Trace& trace, StaticText name, const CategoriesT& categories,
                          std::optional<std::string> payload);

  SampleGuard(SampleGuard&& other) noexcept;
  // Ends the block this guard held, then takes over the other's.
  SampleGuard& operator=(SampleGuard&& other) noexcept;
  SampleGuard(const SampleGuard&) = delete;
  SampleGuard& operator=(const SampleGuard&) = delete;
  // Inline so that the empty guard of a site with sampling off costs a test of one flag.
  ~SampleGuard() {
    if (sample_) end();
  }

  bool is_empty() const { return !sample_.has_value(); }

 private:
  void end();

  Trace* trace_ = nullptr;
  std::optional<Sample> sample_;
};

}  // namespace tuvel_core::trace
