#pragma once

// The jobs over the file-hash store and the pins' image hashes, on the job's context: the rows of
// every pin, one pin's row with its duplicates announced, one row removed, and a pin's image hash.

#include <cstdint>

#include "library/jobs/job_outcome.h"

namespace tuvel_library {
class Context;
}

namespace tuvel_library::jobs::file_hash {

// Every pin's row, 100 pins per transaction; rows of pins that are gone stay.
JobResult file_hash_rebuild(Context& context);
// The pin's row; when other pins share its content key, the "pin_duplicated" event with all
// their ids (in the core; a worker process only logs them).
JobResult file_hash_update(Context& context, std::int64_t pin_id);
JobResult file_hash_delete(Context& context, std::int64_t pin_id);
// The image hash of the pin's master file into the pin, with its HASH flag.
JobResult calc_image_hash(Context& context, std::int64_t pin_id);

}  // namespace tuvel_library::jobs::file_hash
