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
#include <expected>

#include "library/context/context.h"
#include "library/error/error.h"
#include "library/jobs/job_outcome.h"
#include "library/store/pin.h"
#include "nuvolk/models/pin.h"

namespace tuvel_library::jobs::remote {

JobResult remote_create_pin(Context& context, std::int64_t pin_id);
JobResult remote_create_board(Context& context, std::int64_t board_id);
JobResult remote_create_collection(Context& context, std::int64_t collection_id);
JobResult sync_pin_remote_board_id(Context& context, std::int64_t board_id);

// Whether the service's pin matches what an upload of the local pin sends, as the run after a
// lost answer looks for it: the pin may be that upload's answer.
std::expected<bool, error::Error> may_be_upload_of(const Context& context, const models::Pin& pin,
                                                   const tuvel_nuvolk::models::Pin& made);

}  // namespace tuvel_library::jobs::remote
