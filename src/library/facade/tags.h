#pragma once

// A pin's tags are one text: the distinct names joined by "|", in the order they first occur.

#include <span>
#include <string>
#include <string_view>

namespace tuvel_library {

inline constexpr std::string_view kTagSeparator = "|";

// Names are compared as exact bytes and kept at their first place; none is trimmed or dropped
// for being empty. A name holding the separator is taken as the names it separates, since that
// is how the text reads back: a name can never carry the separator into the text.
std::string join_tags(std::span<const std::string> names);

}  // namespace tuvel_library
