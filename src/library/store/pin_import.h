#pragma once

// The import's writes of pins. A page of the service's pins and the task's resume point after
// them go in one transaction, so that a run that stops in between finds either both or neither
// (never pins its resume point does not count, which the next run would fetch and take for
// service-side edits). The service hands pins out in id order, each page spread over many
// boards, so the browsing indexes led by the board put every pin of a page on another index page
// and each page's commit rewrites hundreds of them: the import leaves those out while it stores
// pins and builds them once after (`Database::open` makes them again after a run that died).

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "library/error/error.h"
#include "library/store/pin.h"

namespace tuvel_library::store {

class Database;

// Stores the pins of a page as `Database::insert_pins` does, but for those whose service id a
// stored row holds already (an upload's answer may have stored it since the page was looked up;
// that row is the pin), and sets the task's progress text.
std::expected<void, error::Error> insert_pins_with_progress(const Database& db,
                                                            std::vector<models::Pin> pins,
                                                            std::int64_t task_id,
                                                            std::string_view progress);
// The same for a page that sets no resume point.
std::expected<void, error::Error> insert_service_pins(const Database& db,
                                                      std::vector<models::Pin> pins);

// Drops the browsing indexes led by the board (until `add_board_indexes` or the next open).
std::expected<void, error::Error> drop_board_indexes(const Database& db);
// Makes the browsing indexes led by the board that are missing.
std::expected<void, error::Error> add_board_indexes(const Database& db);

}  // namespace tuvel_library::store
