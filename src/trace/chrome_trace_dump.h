#pragma once

// The trace file: samples as one compact JSON array in the Chrome trace-event format.

#include <expected>
#include <ostream>
#include <vector>

#include "trace/chrome_trace_dump_error.h"
#include "trace/sample.h"

namespace tuvel_core::trace::chrome_trace_dump {

// Writes `samples` in list order straight to `out`, then flushes it. A failed write gives a
// `Json` error; what was already written stays written.
std::expected<void, Error> serialize(const std::vector<Sample>& samples, std::ostream& out);

}  // namespace tuvel_core::trace::chrome_trace_dump
