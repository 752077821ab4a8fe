#pragma once

// The segmenter's built-in data, generated at build time (scripts/gen/segmenter_data.py): the
// dictionary text and the tables of its hidden-Markov model for words missing from it.

#include <span>
#include <string_view>

namespace tuvel_library::search::detail {

// "word frequency tag" lines, each ended by a line feed.
std::string_view builtin_dictionary();

// The log-probability of one character in one state.
struct Emission {
  char32_t code;
  double log_prob;
};

// States in the order B (begins a word), M (inside), E (ends), S (a word of one character).
struct HmmTables {
  double start[4];
  double trans[4][4];                 // [from][to]; -infinity where the step cannot happen
  std::span<const Emission> emit[4];  // ascending by code
};

const HmmTables& builtin_hmm();

}  // namespace tuvel_library::search::detail
