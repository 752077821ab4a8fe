#pragma once

// Words of a text by the Chinese word segmenter: `tokenize` answers the front end's "tokenize"
// request with each distinct word and the frequency the segmenter suggests for it, and
// `SegmentTokenizer` offers the same cut as a search-engine token stream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "library/search/token.h"

namespace tuvel_library::search::segment_tokenizer {

struct SegmentToken {
  std::string_view word;  // a slice of the text given to `tokenize`
  std::uint64_t freq = 0;

  // {"word": text, "freq": number}, keys in that order.
  tuvel_base::json::Value to_json() const;
  // SegmentToken { word: "…", freq: N }
  std::string debug() const;

  bool operator==(const SegmentToken&) const = default;
};

// The words of the search-mode cut (longer words with the shorter dictionary words inside them,
// the model on), each distinct word once at its first place, without words of no script (numbers,
// punctuation, blanks). The frequency is the segmenter's suggestion for the word, lower-cased
// first when it is Latin script; the word itself keeps its case.
std::vector<SegmentToken> tokenize(std::string_view text);

// The answer of the "tokenize" request: a JSON array of `SegmentToken::to_json`.
tuvel_base::json::Value tokenize_answer(std::string_view text);

}  // namespace tuvel_library::search::segment_tokenizer

namespace tuvel_library::search {

class SegmentTokenStream {
 public:
  explicit SegmentTokenStream(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Moves to the next token; false when none is left.
  bool advance();
  // The token last moved to.
  const Token& token() const { return tokens_[index_ - 1]; }
  Token& token_mut() { return tokens_[index_ - 1]; }

 private:
  std::vector<Token> tokens_;
  std::size_t index_ = 0;  // how many have been handed out
};

// Tokens of the search-mode cut with the model on: byte offsets of each word, its first character
// index as position and its length in characters as position length; sub-words repeat and
// overlap positions.
class SegmentTokenizer {
 public:
  SegmentTokenStream token_stream(std::string_view text) const;
};

}  // namespace tuvel_library::search
