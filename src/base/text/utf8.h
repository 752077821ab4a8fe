#pragma once

#include <cstddef>
#include <string_view>

namespace tuvel_base {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a character
// (it steps back over at most three continuation bytes, so damaged text is cut too).
std::string_view utf8_head(std::string_view text, std::size_t max_bytes);

}  // namespace tuvel_base
