/*
 * Cuts a run of characters into words by adding log-probabilities. The constructor regroups the
 * per-state emission lists by character; `cut` then scores every position from left to right,
 * follows the best path back from the end and turns its states into lengths. The model keeps a
 * reference to the tables it was given, so they must outlive it.
 */
#include "library/search/hmm.h"

#include <cstdint>

namespace tuvel_library::search {

namespace {

enum State : std::uint8_t { B = 0, M = 1, E = 2, S = 3 };

// The states a state can follow: a word begins after a word ended, and goes on after it began.
constexpr State kPrevious[4][2] = {{E, S}, {M, B}, {B, M}, {S, E}};

}  // namespace

WordModel::WordModel(const detail::HmmTables& tables) : tables_(tables) {
  for (int s = 0; s < 4; ++s) {
    for (const detail::Emission& e : tables.emit[s]) {
      auto [it, added] = emit_.try_emplace(e.code);
      // States in which the character is not listed must stay at kUnseen; a zero would mean a
      // probability of one.
      if (added) it->second.fill(kUnseen);
      it->second[s] = e.log_prob;
    }
  }
}

std::vector<std::size_t> WordModel::cut(std::span<const char32_t> chars) const {
  std::vector<std::size_t> out;
  const std::size_t n = chars.size();
  if (n == 0) return out;
  auto emission = [&](std::size_t t) {
    const auto it = emit_.find(chars[t]);
    return it == emit_.end() ? std::array<double, 4>{kUnseen, kUnseen, kUnseen, kUnseen}
                             : it->second;
  };

  std::vector<std::array<double, 4>> score(n);
  std::vector<std::array<std::uint8_t, 4>> from(n);
  const auto first = emission(0);
  for (int s = 0; s < 4; ++s) score[0][s] = tables_.start[s] + first[s];
  for (std::size_t t = 1; t < n; ++t) {
    const auto e = emission(t);
    for (int s = 0; s < 4; ++s) {
      // Only two states can precede each state, so two sums are compared; on a tie the first one
      // listed stays.
      State best = kPrevious[s][0];
      double best_score = score[t - 1][best] + tables_.trans[best][s];
      const State other = kPrevious[s][1];
      const double other_score = score[t - 1][other] + tables_.trans[other][s];
      if (other_score > best_score) {
        best = other;
        best_score = other_score;
      }
      score[t][s] = best_score + e[s];
      from[t][s] = best;
    }
  }
  // A text ends with a finished word.
  State state = score[n - 1][E] >= score[n - 1][S] ? E : S;
  std::vector<State> states(n);
  // Walks back to position 0, which has no predecessor, so `from[0]` is never read.
  for (std::size_t t = n; t-- > 0;) {
    states[t] = state;
    if (t > 0) state = static_cast<State>(from[t][state]);
  }

  std::size_t begin = 0;
  for (std::size_t t = 0; t < n; ++t) {
    if (states[t] == B) {
      begin = t;
    } else if (states[t] == E) {
      // For the states B, M, E, S this gives 2 + 1 - 0 = 3, and the S after it adds 1.
      out.push_back(t + 1 - begin);
      begin = t + 1;
    } else if (states[t] == S) {
      out.push_back(1);
      begin = t + 1;
    }
  }
  if (begin < n) out.push_back(n - begin);  // a word the model left open
  return out;
}

}  // namespace tuvel_library::search
