#pragma once

// The jobs that copy the master files of chosen pins, or of a board's pins, into a folder the
// user picked. A pin's picture comes from its own master when that file is present (a local
// pin's file, or the master in the masters folder), otherwise from the service's image host; a
// file already there with the pin's name and size counts as exported, and a different file is
// never overwritten (the copy takes the next free name, "name_1.ext", ...).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "library/error/error.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library {
class Context;
}
namespace tuvel_library::models {
struct Pin;
}

namespace tuvel_library::jobs::export_ {

JobResult export_pins(Context& context, std::vector<std::int64_t> pin_ids, std::string path);
// Into a folder named after the board's title inside `path`.
JobResult export_board(Context& context, std::int64_t board_id, std::string path);

std::expected<void, error::Error> copy_pin_master(const Context& context, const models::Pin& pin,
                                                  const std::filesystem::path& folder);

// The folder name of a board: its title with / \ * ? : " | < > as "_", and "_" for a title that
// would name no folder of its own ("", "." or "..").
std::string board_folder_name(std::string_view title);

}  // namespace tuvel_library::jobs::export_
