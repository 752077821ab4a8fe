#pragma once

// The pinyin table, generated at build time from Unihan (scripts/gen/pinyin_table.py).

#include <string_view>

namespace tuvel_library::util::detail {

// The first reading of a Chinese character in plain lower-case letters, or empty.
std::string_view pinyin_reading(char32_t c);

}  // namespace tuvel_library::util::detail
