#pragma once

// The job that turns one local image file, or one image on the web ("http://" or "https://"),
// into a new pin: the file becomes the pin's master in the masters folder, a file whose content
// pins already hold is refused (unless forced), the type and size are measured, and the pin is
// inserted on its board. A refused input ends the task Suspended with its reason.

#include <filesystem>

#include "library/jobs/job_outcome.h"
#include "library/store/create_pin_data.h"

namespace tuvel_library {
class Context;
}

namespace tuvel_library::jobs::create_pin {

JobResult create_pin(Context& context, models::CreatePinData data);

// Asks for the removal of a master file the job placed but does not use.
void cleanup(const Context& context, const std::filesystem::path& master);

}  // namespace tuvel_library::jobs::create_pin
