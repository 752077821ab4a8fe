#pragma once

#include <filesystem>
#include <string_view>

#include "trace/trace.h"

namespace tuvel_core::trace {

// The save belongs to the core state and reports under its target.
inline constexpr std::string_view kSaveLogTarget = "tuvel_core::state";

// Writes a snapshot of `trace`'s samples, sorted by time, to `path` as a Chrome trace file,
// replacing an existing file. Sampling and the stored samples stay as they were. Failures are
// only logged: the file cannot be opened (nothing is created), or a write fails (what was written
// stays).
void save_trace_file(const Trace& trace, const std::filesystem::path& path);

// The same for the process-wide recorder.
void save_trace_file(const std::filesystem::path& path);

}  // namespace tuvel_core::trace
