#pragma once

// The jobs that look after the masters folder as a whole: bringing the pins' records in line with
// the files, deleting downloaded masters to free space, and removing folders left empty.
//
// Repairs, clearings and the move of the masters folder (change_master_dir.h) each judge pins by
// the files at their paths, so they never run at the same time in one process: the one that
// finds another running ends Deferred and runs on a later pass.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "library/error/error.h"
#include "library/jobs/job_outcome.h"
#include "library/jobs/pin_collection.h"

namespace tuvel_library {
class Context;
}

namespace tuvel_library::jobs::masters {

// The process's masters-folder lock, taken without waiting; none when another job holds it.
std::optional<std::unique_lock<std::mutex>> try_lock_masters();

// "all": every pin's location checked against its file; the other collections do nothing.
JobResult repair_master(Context& context, PinCollection pins);
std::expected<void, error::Error> repair_pin_master(const Context& context, std::int64_t pin_id);

// Deletes the masters of pins the service keeps a copy of; level 0 spares the boards that fetch
// their masters. Never the master of a local-only pin or of a pin not yet uploaded.
JobResult clear_masters(Context& context, std::uint64_t level);

// Removes `dir` and its empty parents up to the masters folder, never above or outside it.
JobResult clean_master_folder(Context& context, std::string dir);

}  // namespace tuvel_library::jobs::masters
