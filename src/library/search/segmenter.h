#pragma once

// The Chinese word segmenter: a prefix dictionary of words with frequencies, the directed acyclic
// graph of every dictionary word starting at each character, the route through it with the
// highest product of word probabilities, and the hidden-Markov model for runs of characters the
// dictionary leaves single. Text that is not Chinese is cut into runs of letters and digits, and
// every other character stands alone.
//
//   const Segmenter& s = segmenter();
//   for (const Segment& seg : s.cut_for_search(text, true)) use(seg.word, seg.start, seg.end);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/search/hmm.h"
#include "library/search/segmenter_data.h"

namespace tuvel_library::search {

// One word of a cut: a slice of the input and its first and one-past-last character index.
struct Segment {
  std::string_view word;
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const Segment&) const = default;
};

class Segmenter {
 public:
  // From dictionary lines "word frequency tag" (the tag is optional); an unreadable line is an
  // error naming its line number.
  static std::expected<Segmenter, std::string> build(std::string_view dictionary,
                                                     const detail::HmmTables& model);

  // The words of `text` in order; with `hmm`, runs of single characters that are not a
  // dictionary word are grouped into words by the model.
  std::vector<Segment> cut(std::string_view text, bool hmm) const;
  // As `cut`, with the dictionary words of two and of three characters inside each longer word
  // reported before it.
  std::vector<Segment> cut_for_search(std::string_view text, bool hmm) const;

  // The dictionary frequency of the word; 0 when it is not in the dictionary.
  std::uint64_t frequency(std::string_view word) const;
  // The frequency the word needs to be kept whole by the dictionary cut: its own frequency when
  // the cut (without the model) keeps it whole already, otherwise
  // max(own, floor(total * product of (piece frequency / total)) + 1) over the pieces of that cut,
  // a piece missing from the dictionary counting 1.
  std::uint64_t suggest_freq(std::string_view word) const;

  std::size_t word_count() const { return words_; }
  std::uint64_t total() const { return total_; }

 private:
  struct Char {
    char32_t code;
    std::size_t offset;  // byte offset in the text
  };

  Segmenter(const detail::HmmTables& model) : model_(model) {}

  void add_word(std::u32string_view word, std::uint64_t freq);
  // The child of trie node `node` along `c`, or 0 (the root is never a child).
  std::uint32_t child(std::uint32_t node, char32_t c) const;
  void cut_chinese(std::string_view text, const std::vector<Char>& chars, std::size_t begin,
                   std::size_t end, bool hmm, std::vector<Segment>& out) const;
  std::uint64_t frequency_of(const std::vector<Char>& chars, std::size_t begin,
                             std::size_t end) const;

  WordModel model_;
  std::vector<std::uint64_t> freq_ = {0};  // per trie node; 0 for a prefix that is no word
  std::vector<double> log_freq_ = {0};
  std::unordered_map<std::uint64_t, std::uint32_t> edges_;  // (node << 21 | char) -> child
  std::size_t words_ = 0;
  std::uint64_t total_ = 0;
  double log_total_ = 0;
};

// The process's segmenter, built from the built-in dictionary on first use (a dictionary that
// does not read is a fatal failure); shared read-only by all threads.
const Segmenter& segmenter();

}  // namespace tuvel_library::search
