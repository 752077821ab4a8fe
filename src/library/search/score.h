#pragma once

// Fuzzy matching of a short pattern against a title: the pattern's characters must occur in the
// text in order, not necessarily next to each other; the best such occurrence is scored, with
// bonuses for word starts, camel-case humps, neighbouring matches and an early start, and
// penalties for gaps. Texts are compared as Unicode characters, ignoring ASCII case only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tuvel_library::search::score {

struct FuzzyMatch {
  std::int64_t score = 0;
  // The matched character positions in the text, one per pattern character, in pattern order.
  std::vector<std::size_t> positions;

  bool operator==(const FuzzyMatch&) const = default;
};

// None when the pattern does not occur; an empty pattern matches every text with score 0.
std::optional<FuzzyMatch> fuzzy_match(std::u32string_view text, std::u32string_view pattern);
// The same on UTF-8 texts (a malformed sequence reads as U+FFFD).
std::optional<FuzzyMatch> fuzzy_match(std::string_view text, std::string_view pattern);

}  // namespace tuvel_library::search::score
