#pragma once

// The hidden-Markov model that groups characters missing from the dictionary into words: each
// character is in one of the states B (begins a word), M (inside one), E (ends one) or S (a word of
// its own), and the most probable state sequence (Viterbi) gives the word boundaries.

#include <array>
#include <cstddef>
#include <span>
#include <unordered_map>
#include <vector>

#include "library/search/segmenter_data.h"

namespace tuvel_library::search {

class WordModel {
 public:
  explicit WordModel(const detail::HmmTables& tables);

  // The lengths (in characters) of the words the model cuts `chars` into, in order; they add up
  // to the number of characters.
  std::vector<std::size_t> cut(std::span<const char32_t> chars) const;

 private:
  // The log-probability of a character the model never saw, in any state.
  static constexpr double kUnseen = -3.14e100;

  const detail::HmmTables& tables_;
  std::unordered_map<char32_t, std::array<double, 4>> emit_;
};

}  // namespace tuvel_library::search
