/*
 * Turns the segmenter's search-mode cut into two forms: distinct words with suggested frequencies,
 * for a JSON answer, and a token stream that keeps repeats. The first form holds slices of the
 * caller's text, which must outlive them; the stream copies its words.
 */
#include "library/search/segment_tokenizer.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <unordered_set>

#include "base/text/debug_quoted.h"
#include "library/search/script_detector.h"
#include "library/search/segmenter.h"

namespace tuvel_library::search::segment_tokenizer {

namespace {

// The root locale keeps the mapping independent of the machine's language settings, such as the
// Turkish dotless i.
std::string to_lower(std::string_view word) {
  std::string out;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(word.data(), static_cast<std::int32_t>(word.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

tuvel_base::json::Value SegmentToken::to_json() const {
  tuvel_base::json::Object out;
  out.emplace_back("word", word);
  out.emplace_back("freq", freq);
  return out;
}

std::string SegmentToken::debug() const {
  return fmt::format("SegmentToken {{ word: {}, freq: {} }}", tuvel_base::debug_quoted(word), freq);
}

std::vector<SegmentToken> tokenize(std::string_view text) {
  const Segmenter& s = segmenter();
  std::vector<SegmentToken> out;
  std::unordered_set<std::string_view> seen;
  for (const Segment& segment : s.cut_for_search(text, true)) {
    const auto script = detect_script(segment.word);
    if (!script) continue;
    // Words are compared by exact spelling, so "Sea" and "sea" both stay, though both ask for the
    // frequency of "sea".
    if (!seen.insert(segment.word).second) continue;
    const std::uint64_t freq =
        script->is_latin() ? s.suggest_freq(to_lower(segment.word)) : s.suggest_freq(segment.word);
    out.push_back(SegmentToken{segment.word, freq});
  }
  return out;
}

tuvel_base::json::Value tokenize_answer(std::string_view text) {
  tuvel_base::json::Array out;
  for (const SegmentToken& token : tokenize(text)) out.push_back(token.to_json());
  return out;
}

}  // namespace tuvel_library::search::segment_tokenizer

namespace tuvel_library::search {

// The index runs one ahead of the current token, so token() is valid only after a call here has
// returned true.
bool SegmentTokenStream::advance() {
  if (index_ >= tokens_.size()) return false;
  ++index_;
  return true;
}

SegmentTokenStream SegmentTokenizer::token_stream(std::string_view text) const {
  std::vector<Token> tokens;
  for (const Segment& segment : segmenter().cut_for_search(text, true)) {
    Token t;
    // The segment is a slice of text, so the pointer difference is its byte offset. Position
    // counts characters instead: in "a海b", 海 has bytes 1 to 4, position 1 and length 1.
    t.offset_from = static_cast<std::size_t>(segment.word.data() - text.data());
    t.offset_to = t.offset_from + segment.word.size();
    t.position = segment.start;
    t.text = std::string(segment.word);
    t.position_length = segment.end - segment.start;
    tokens.push_back(std::move(t));
  }
  return SegmentTokenStream(std::move(tokens));
}

}  // namespace tuvel_library::search
