#pragma once

// The tags table on a connection the caller holds, inside the caller's transaction: the pieces a
// rebuild needs to finish in one transaction with the reads that correct it.

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "library/error/error.h"
#include "library/store/connection.h"
#include "library/store/tag.h"

namespace tuvel_library::store {

// Deletes every row of the tags table and inserts `tags`.
std::expected<void, error::Error> replace_tags_with_conn(Connection& conn,
                                                         const std::vector<models::Tag>& tags);

// How many times each of `names` occurs in the pins' tags texts (split at "|", empty pieces
// dropped, a name twice in one pin counted twice), in one read of the pins table. Names no pin
// carries are absent.
std::expected<std::map<std::string, std::int32_t, std::less<>>, error::Error> count_tags_with_conn(
    Connection& conn, const std::set<std::string, std::less<>>& names);

}  // namespace tuvel_library::store
