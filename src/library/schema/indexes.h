#pragma once

// Indexes beyond the created schema that keep browsing fast on big libraries: every first page of a
// pin list walks an index in id order and stops after the page, whatever the library's size, and
// the timeline's windows read only their own pins. Installed by `Database::open` on new and
// existing files alike, each where its table exists (a file whose stored version skips the
// upgrade may lack vboard_pins); older builds reading the same file simply carry them along.

#include <span>
#include <string_view>

namespace tuvel_library::schema {

struct IndexDef {
  std::string_view name;
  std::string_view table;
  std::string_view sql;  // CREATE INDEX IF NOT EXISTS ...
};

std::span<const IndexDef> browsing_indexes();
// Indexes earlier builds added that `Database::open` drops: a browsing index covers their reads.
std::span<const std::string_view> retired_indexes();

}  // namespace tuvel_library::schema
