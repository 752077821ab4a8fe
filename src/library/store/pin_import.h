#pragma once

// The import's writes of pins. A page of the service's pins and the task's resume point after
// them go in one transaction, so that a run that stops in between finds either both or neither
// (never pins its resume point does not count, which the next run would fetch and take for
// service-side edits).

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "library/error/error.h"
#include "library/store/pin.h"

namespace tuvel_library::store {

class Database;

// Stores every pin as `Database::insert_pins` does and sets the task's progress text.
std::expected<void, error::Error> insert_pins_with_progress(const Database& db,
                                                            std::vector<models::Pin> pins,
                                                            std::int64_t task_id,
                                                            std::string_view progress);

}  // namespace tuvel_library::store
