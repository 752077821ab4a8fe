#pragma once

// A walk over every pin of the library, newest first, one page at a time, so that a job over all
// pins holds only one page in memory. Other threads' writes may come between two pages.

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "library/error/error.h"
#include "library/store/pin.h"

namespace tuvel_library::store {
class Database;
}

namespace tuvel_library::jobs {

// Hands each page of up to `page_size` pins to `visit`; a read error, or an error `visit`
// returns, ends the walk with that error.
std::expected<void, error::Error> for_each_pin_page(
    const store::Database& db, std::int64_t page_size,
    const std::function<std::expected<void, error::Error>(const std::vector<models::Pin>&)>& visit);

// As `for_each_pin_page`, but `visit` ends the walk early by answering false; the answer is
// false then, true when every page was visited.
std::expected<bool, error::Error> for_each_pin_page_while(
    const store::Database& db, std::int64_t page_size,
    const std::function<std::expected<bool, error::Error>(const std::vector<models::Pin>&)>& visit);

// Hands each pin to `visit`, reading `page_size` pins at a time; a read error ends the walk with
// that error.
std::expected<void, error::Error> for_each_pin(
    const store::Database& db, std::int64_t page_size,
    const std::function<void(const models::Pin&)>& visit);

}  // namespace tuvel_library::jobs
