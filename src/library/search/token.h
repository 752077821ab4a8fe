#pragma once

// One token of a text as the search engine takes it: where it lies in the text (byte offsets of
// the UTF-8 input), its position among the text's tokens and its characters.

#include <cstddef>
#include <limits>
#include <string>

namespace tuvel_library::search {

struct Token {
  // Before the first token, so that adding one gives position 0.
  static constexpr std::size_t kBeforeFirst = std::numeric_limits<std::size_t>::max();

  std::size_t offset_from = 0;
  std::size_t offset_to = 0;
  std::size_t position = kBeforeFirst;
  std::string text;  // copied from the input unchanged: no case folding
  std::size_t position_length = 1;

  bool operator==(const Token&) const = default;
};

}  // namespace tuvel_library::search
