#pragma once

// The job that puts one pin's master file into the masters folder (from the service's image host
// when its board asks for masters, from the web address or local file the pin was made from),
// records where the master lies and asks for the pin's next jobs.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "library/error/error.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library {
class Context;
}
namespace tuvel_library::models {
struct Pin;
}

namespace tuvel_library::jobs::fetch_file {

JobResult fetch_file(Context& context, std::int64_t pin_id);

// The pin's master path, or, when a file is already there, the path under the name "<id>-<name>",
// which is then stored as the pin's file name.
std::expected<std::filesystem::path, error::Error> get_dest_path(const Context& context,
                                                                 const models::Pin& pin);

}  // namespace tuvel_library::jobs::fetch_file
