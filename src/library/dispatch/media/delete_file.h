#pragma once

// The job that removes one master file and, when that leaves its folder without files, asks for
// the folder to be cleaned. Only files inside the masters folder are removed: a path outside it
// (a local pin's own file) is left alone.

#include <string>

#include "library/jobs/job_outcome.h"

namespace tuvel_library {
class Context;
}

namespace tuvel_library::jobs::delete_file {

// Done, or Failed with "file_delete" when the file cannot be removed; never an error.
JobResult delete_file(Context& context, std::string path);

}  // namespace tuvel_library::jobs::delete_file
