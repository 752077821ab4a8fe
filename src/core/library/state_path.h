#pragma once

// Keys of the state tree. A key chosen by text is written "~s" followed by the text, so a text
// holding "/" would split into further segments and could address another branch: inside a key,
// "~" is written "~0" and "/" "~1" (the escapes of JSON Pointer). The front end takes keys as they
// are written, so the same key is used wherever an entry is named: as the last segment of the
// entry's own path and as its member's name in the value of the branch that holds it.

#include <cstdint>
#include <string>
#include <string_view>

namespace tuvel_core::library::state_path {

// "~s" and the text escaped.
std::string string_key(std::string_view text);
// "~s" and the id in decimal (ids need no escape).
std::string id_key(std::int64_t id);

}  // namespace tuvel_core::library::state_path
