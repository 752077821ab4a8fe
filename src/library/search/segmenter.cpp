/*
 * Splits text into words with a frequency dictionary and a hidden Markov model. build reads the
 * dictionary into a trie; cut separates the text into runs by character class and hands Chinese
 * runs to cut_chinese, which finds the likeliest route through dictionary words and lets the model
 * group leftover single characters. cut_for_search adds the shorter dictionary words inside a
 * longer one, and suggest_freq works out what frequency would keep a word whole. Segments are
 * slices of the caller's text, so that text must outlive them.
 */
#include "library/search/segmenter.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "base/panic.h"

namespace tuvel_library::search {

namespace {

enum class CharClass { Chinese, Word, Other };

// Han is tested before the alphabetic property, because Han characters are alphabetic too and
// would otherwise land in Word.
CharClass classify(char32_t c) {
  if (c < 0x80) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return alnum ? CharClass::Word : CharClass::Other;
  }
  const auto u = static_cast<UChar32>(c);
  UErrorCode status = U_ZERO_ERROR;
  if (uscript_getScript(u, &status) == USCRIPT_HAN && U_SUCCESS(status)) {
    return CharClass::Chinese;
  }
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return CharClass::Word;
  const auto type = static_cast<UCharCategory>(u_charType(u));
  if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) {
    return CharClass::Word;
  }
  return CharClass::Other;
}

// The characters of `text` with their byte offsets; a byte that is not UTF-8 counts as U+FFFD.
template <class Char>
std::vector<Char> decode(std::string_view text) {
  std::vector<Char> out;
  out.reserve(text.size() / 2 + 1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    out.push_back(Char{static_cast<char32_t>(c < 0 ? 0xFFFD : c), static_cast<std::size_t>(at)});
  }
  return out;
}

}  // namespace

// A line is a word, a blank and a frequency; whatever follows a second blank is ignored. Empty
// lines are skipped but still counted, so the number in an error is the real line. The first bad
// line fails the whole build.
std::expected<Segmenter, std::string> Segmenter::build(std::string_view dictionary,
                                                       const detail::HmmTables& model) {
  Segmenter out(model);
  std::size_t line_no = 0;
  std::u32string word;
  while (!dictionary.empty()) {
    ++line_no;
    const std::size_t eol = dictionary.find('\n');
    std::string_view line = dictionary.substr(0, eol);
    dictionary.remove_prefix(eol == std::string_view::npos ? dictionary.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string_view::npos) {
      return std::unexpected("dictionary line " + std::to_string(line_no) + " has no frequency");
    }
    std::string_view rest = line.substr(blank + 1);
    rest = rest.substr(0, rest.find(' '));
    std::uint64_t freq = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), freq);
    if (ec != std::errc() || end != rest.data() + rest.size()) {
      return std::unexpected("dictionary line " + std::to_string(line_no) +
                             " has no valid frequency");
    }
    word.clear();
    for (const auto& ch : decode<Char>(line.substr(0, blank))) word.push_back(ch.code);
    out.add_word(word, freq);
  }
  // With an empty dictionary the total is taken as 1, since the logarithm of 0 would be minus
  // infinity and spoil the route scores.
  out.log_total_ = std::log(static_cast<double>(std::max<std::uint64_t>(out.total_, 1)));
  return out;
}

// Walks the trie from the root, node 0, adding missing nodes. The root is nobody's child, so 0 can
// stand for "no child". An edge key is the parent's number above 21 bits of character, enough for
// the highest code point, 0x10FFFF.
void Segmenter::add_word(std::u32string_view word, std::uint64_t freq) {
  std::uint32_t node = 0;
  for (const char32_t c : word) {
    std::uint32_t next = child(node, c);
    if (next == 0) {
      next = static_cast<std::uint32_t>(freq_.size());
      freq_.push_back(0);
      log_freq_.push_back(0);
      edges_.emplace((std::uint64_t{node} << 21) | c, next);
    }
    node = next;
  }
  if (freq_[node] == 0 && freq > 0) ++words_;
  // A word given with 5 and later with 3 takes the total from 5 to 8 and then to 3.
  total_ += freq;
  total_ -= freq_[node];  // a repeated word keeps its last frequency
  freq_[node] = freq;
  log_freq_[node] = freq > 0 ? std::log(static_cast<double>(freq)) : 0;
}

std::uint32_t Segmenter::child(std::uint32_t node, char32_t c) const {
  const auto it = edges_.find((std::uint64_t{node} << 21) | c);
  return it == edges_.end() ? 0 : it->second;
}

// Gives 0 both when the path breaks off and when it ends on a node that is only the beginning of
// longer words.
std::uint64_t Segmenter::frequency_of(const std::vector<Char>& chars, std::size_t begin,
                                      std::size_t end) const {
  std::uint32_t node = 0;
  for (std::size_t i = begin; i < end; ++i) {
    node = child(node, chars[i].code);
    if (node == 0) return 0;
  }
  return freq_[node];
}

std::uint64_t Segmenter::frequency(std::string_view word) const {
  const auto chars = decode<Char>(word);
  if (chars.empty()) return 0;
  return frequency_of(chars, 0, chars.size());
}

// Works from the last character back, so best[j + 1] is ready when a word ending at j is tried.
// With A at 10, B at 10 and AB at 80 of a total of 100, A and B apart score 0.1 * 0.1 = 0.01 and
// AB scores 0.8, so AB wins. Logarithms turn these products into sums that do not underflow on
// long runs.
void Segmenter::cut_chinese(std::string_view text, const std::vector<Char>& chars,
                            std::size_t begin, std::size_t end, bool hmm,
                            std::vector<Segment>& out) const {
  const std::size_t n = end - begin;
  auto emit = [&](std::size_t from, std::size_t to) {
    const std::size_t a = chars[from].offset;
    const std::size_t b = to < chars.size() ? chars[to].offset : text.size();
    out.push_back(Segment{text.substr(a, b - a), from, to});
  };

  // The best route from each character to the end: its log-probability and the first word's end.
  std::vector<double> best(n + 1, 0.0);
  std::vector<std::size_t> next(n + 1, n);
  for (std::size_t i = n; i-- > 0;) {
    // A character alone is always a way on, counted as frequency 1 when it is no word.
    const std::uint32_t single = child(0, chars[begin + i].code);
    double top =
        (single != 0 && freq_[single] > 0 ? log_freq_[single] : 0.0) - log_total_ + best[i + 1];
    std::size_t top_end = i + 1;
    std::uint32_t node = single;
    for (std::size_t j = i + 1; node != 0 && j < n; ++j) {
      node = child(node, chars[begin + j].code);
      if (node == 0) break;
      // A prefix that is no word itself may still lead to a longer one, so the walk goes on.
      if (freq_[node] == 0) continue;
      const double p = log_freq_[node] - log_total_ + best[j + 1];
      if (p >= top) {  // the longer word on a tie
        top = p;
        top_end = j + 1;
      }
    }
    best[i] = top;
    next[i] = top_end;
  }

  std::size_t run = 0;  // characters of the pending run of single ones
  std::vector<char32_t> codes;
  // Writes out the pending single characters, which end just before `at`, counted from `begin`.
  // The model is asked only for two or more characters the dictionary does not know as one word.
  auto flush = [&](std::size_t at) {
    if (run == 0) return;
    const std::size_t from = at - run;
    if (run == 1 || !hmm) {
      for (std::size_t k = from; k < at; ++k) emit(begin + k, begin + k + 1);
    } else if (frequency_of(chars, begin + from, begin + at) > 0) {
      // The dictionary knows the whole run and still preferred single characters.
      for (std::size_t k = from; k < at; ++k) emit(begin + k, begin + k + 1);
    } else {
      codes.clear();
      for (std::size_t k = from; k < at; ++k) codes.push_back(chars[begin + k].code);
      std::size_t k = from;
      // The model answers with lengths: 2 and 1 for a run starting at 3 give the segments 3 to 5
      // and 5 to 6.
      for (const std::size_t len : model_.cut(codes)) {
        emit(begin + k, begin + k + len);
        k += len;
      }
    }
    run = 0;
  };
  for (std::size_t i = 0; i < n; i = next[i]) {
    if (next[i] == i + 1) {
      ++run;
      continue;
    }
    // The pending run lies before this word, so it has to go out first to keep the segments in
    // text order.
    flush(i);
    emit(begin + i, begin + next[i]);
  }
  flush(n);
}

std::vector<Segment> Segmenter::cut(std::string_view text, bool hmm) const {
  std::vector<Segment> out;
  const auto chars = decode<Char>(text);
  auto slice = [&](std::size_t from, std::size_t to) {
    const std::size_t a = chars[from].offset;
    const std::size_t b = to < chars.size() ? chars[to].offset : text.size();
    return text.substr(a, b - a);
  };
  std::size_t i = 0;
  while (i < chars.size()) {
    const CharClass kind = classify(chars[i].code);
    std::size_t j = i + 1;
    // Characters of class Other are not joined: "ab1, " gives "ab1", then the comma, then the
    // blank.
    if (kind != CharClass::Other) {
      while (j < chars.size() && classify(chars[j].code) == kind) ++j;
    }
    if (kind == CharClass::Chinese) {
      cut_chinese(text, chars, i, j, hmm, out);
    } else {
      out.push_back(Segment{slice(i, j), i, j});
    }
    i = j;
  }
  return out;
}

// For a four-character word ABCD the order is AB, BC, CD, then ABC, BCD, then ABCD, with the parts
// present only if the dictionary has them. A part must be shorter than its word, so a
// two-character word comes out once. Words that are not Chinese go through the same steps.
std::vector<Segment> Segmenter::cut_for_search(std::string_view text, bool hmm) const {
  std::vector<Segment> out;
  const auto chars = decode<Char>(text);
  for (const Segment& word : cut(text, hmm)) {
    const std::size_t len = word.end - word.start;
    for (const std::size_t gram : {std::size_t{2}, std::size_t{3}}) {
      if (len <= gram) continue;
      for (std::size_t k = word.start; k + gram <= word.end; ++k) {
        if (frequency_of(chars, k, k + gram) == 0) continue;
        // Both offsets are taken from the start of the word, because the slice is cut from
        // word.word and not from the whole text.
        const std::size_t a = chars[k].offset - chars[word.start].offset;
        const std::size_t b = (k + gram < chars.size() ? chars[k + gram].offset : text.size()) -
                              chars[word.start].offset;
        out.push_back(Segment{word.word.substr(a, b - a), k, k + gram});
      }
    }
    out.push_back(word);
  }
  return out;
}

// Finds the smallest frequency at which the whole word beats its pieces. Pieces of 30 and 50 in a
// total of 1000 give 30 * 50 / 1000 = 1.5, rounded down to 1 and raised to 2; 2 / 1000 is then
// more than 0.03 * 0.05 = 0.0015. The model stays off so that the split rests on the dictionary
// alone. A word that is not split keeps its own frequency, which may be 0.
std::uint64_t Segmenter::suggest_freq(std::string_view word) const {
  const std::uint64_t own = frequency(word);
  const std::vector<Segment> pieces = cut(word, false);
  if (pieces.size() <= 1) return own;
  double log_p = -static_cast<double>(pieces.size() - 1) * log_total_;
  for (const Segment& piece : pieces) {
    log_p += std::log(static_cast<double>(std::max<std::uint64_t>(frequency(piece.word), 1)));
  }
  const double value = std::floor(std::exp(log_p));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Converting a double beyond the integer's range is undefined, so such values are capped first.
  const std::uint64_t needed =
      value >= static_cast<double>(kMax) ? kMax : static_cast<std::uint64_t>(value) + 1;
  return std::max(own, needed);
}

// Built on the first call and shared from then on; the language makes this initialisation happen
// once even when threads call together. A built-in dictionary that cannot be read ends in a panic,
// so callers have no error to handle.
const Segmenter& segmenter() {
  static const Segmenter built = [] {
    auto s = Segmenter::build(detail::builtin_dictionary(), detail::builtin_hmm());
    if (!s)
      tuvel_base::panic("The built-in dictionary of the segmenter does not read: " + s.error());
    return std::move(*s);
  }();
  return built;
}

}  // namespace tuvel_library::search
