#pragma once

// A worker process's side of its standard output: every message line is written whole, with one
// write under one lock, so lines from several threads never interleave.

#include "library/store/progress.h"

namespace tuvel_library::worker_process {

// The message and a line feed on standard output; a failed write is logged and dropped. A pipe
// that nobody reads any more (the core has gone) ends the process at once, with status 101.
void write_message(const models::WorkerMessage& message);

}  // namespace tuvel_library::worker_process
