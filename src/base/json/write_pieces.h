#pragma once

// Compact JSON text (write.h) handed over in pieces as it is written.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/json/write.h"

namespace tuvel_base::json {

// The text `append_text` gives, handed to `flush` (and `out` emptied) whenever `out` has reached
// `piece` bytes after an element or a member; what is left stays in `out`. A text of many
// megabytes then needs no buffer of its size, whose every fresh page is a fault.
void append_text_in_pieces(std::string& out, const Value& value, std::size_t piece,
                           const std::function<void(std::string_view)>& flush,
                           KeyOrder order = KeyOrder::Sorted);

}  // namespace tuvel_base::json
