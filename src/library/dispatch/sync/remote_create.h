#pragma once

// The jobs that put objects made in the local library onto the service: a pin with its master
// file, a board, a collection; and the copy of a board's service id onto its pins.
//
// A create is sent at most once per object: the job marks the object before the request goes out
// and stores the service's id when the answer comes; a later run that finds the mark (the answer
// was lost, or the process died) first looks for the object among the service's newest and takes
// one over only when it matches every field the create sent and no local row has it. One run per
// object at a time; a second one is deferred.

#include <cstdint>

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs::remote {

JobResult remote_create_pin(Context& context, std::int64_t pin_id);
JobResult remote_create_board(Context& context, std::int64_t board_id);
JobResult remote_create_collection(Context& context, std::int64_t collection_id);
JobResult sync_pin_remote_board_id(Context& context, std::int64_t board_id);

}  // namespace tuvel_library::jobs::remote
