#pragma once

// The media jobs as job dispatch runs them: their environment built from the job's context
// (configuration and thumbnail store, image downloads through the HTTP transport, follow-ups
// through the context's schedule rule).

#include <cstdint>

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"
#include "library/media/jobs/media_env.h"
#include "library/store/pin.h"

namespace tuvel_library::jobs::media {

MediaEnv media_env(const Context& context);

JobResult make_thumbnail(Context& context, std::int64_t pin_id);
JobResult extract_color_palette(Context& context, std::int64_t pin_id);
JobResult delete_thumb(Context& context, std::int64_t pin_id);
// The download of the "fetch_thumb" job; its failure is the job's to ignore.
std::expected<void, error::Error> download_thumbnail(Context& context, const models::Pin& pin);

}  // namespace tuvel_library::jobs::media
