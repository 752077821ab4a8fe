#pragma once

// Schema versions. The database keeps its version as the text value of "schema_version" in kvs; an
// older database is brought to the current version by one text built from one step per version
// from the stored one up to the one before current, and a closing REPLACE of the version row.

#include <cstdint>
#include <optional>
#include <string>

namespace tuvel_library::schema {

constexpr std::uint32_t current_version() { return 7; }

// Nothing for the current version or a later one; otherwise the upgrade text (for 0 only the
// closing statement).
std::optional<std::string> schema_upgrade_sql(std::uint32_t stored_version);

}  // namespace tuvel_library::schema
