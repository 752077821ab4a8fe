#pragma once

// The job that moves every file of the old masters folder into the new one and then makes the
// new one the library's masters folder.
//
// The old folder stays whole until the switch: each file is first linked into the new folder
// (copied, through a pending file, where the two lie on different file systems), the masters
// folder switches only once every file is there, and only then are the old names removed. A run
// cut short, even by a killed process, leaves every pin's master at the folder the library uses,
// and the next run of the job finishes the move. A new folder inside the old one is refused.

#include <string>

#include "library/jobs/job_outcome.h"

namespace tuvel_library {
class Context;
}

namespace tuvel_library::jobs::masters {

JobResult change_master_dir(Context& context, std::string from_path, std::string to_path);

}  // namespace tuvel_library::jobs::masters
