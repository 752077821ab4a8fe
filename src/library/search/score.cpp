#include "library/search/score.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

namespace tuvel_library::search::score {
namespace {

constexpr std::int64_t kCaseMatch = 10;
constexpr std::int64_t kCaseMiss = -1;
constexpr std::int64_t kWordStart = 8;
constexpr std::int64_t kCamelCase = 8;
constexpr std::int64_t kFirstCharacter = 8;
constexpr std::int64_t kLeadingPerPosition = -6;
constexpr std::int64_t kLeadingFloor = -18;
constexpr std::int64_t kAdjacent = 10;
constexpr std::int64_t kGapPerCharacter = -2;

// One possible match of one pattern character at one text position.
struct MatchingStatus {
  std::size_t idx = 0;
  // This match alone.
  std::int64_t score = 0;
  // The best match of the pattern so far that ends here.
  std::int64_t final_score = 0;
  // Text characters skipped since the cell before on the best path (0: adjacent).
  std::size_t adj_num = 1;
  // The cell before on the best path, in the previous pattern character's row.
  std::size_t back_ref = 0;
};

char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}

bool is_lower(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return u_isULowercase(static_cast<UChar32>(c));
}

bool is_word_separator(char32_t c) {
  return c == U'_' || c == U' ' || c == U'/' || c == U'-' || c == U'\\';
}

std::int64_t cell_score(std::u32string_view text, std::size_t j, char32_t p, std::size_t i) {
  const char32_t c = text[j];
  std::int64_t score = is_upper(p) && c == p ? kCaseMatch : kCaseMiss;
  if (j == 0) {
    if (is_upper(c)) score += kFirstCharacter;
    return score;
  }
  const char32_t before = text[j - 1];
  if (is_word_separator(before)) score += kWordStart;
  if (is_lower(before) && is_upper(c)) score += kCamelCase;
  if (i == 0) {
    score += std::max(kLeadingPerPosition * static_cast<std::int64_t>(j), kLeadingFloor);
  }
  return score;
}

using Row = std::vector<MatchingStatus>;

// Links each cell of `row` to its best predecessor in `prev`, in place and in order.
void link(const Row& prev, Row& row) {
  const MatchingStatus neutral;
  for (std::size_t ci = 0; ci < row.size(); ++ci) {
    MatchingStatus& cur = row[ci];
    const MatchingStatus& last = ci == 0 ? neutral : row[ci - 1];
    // Keeping the path of the cell before, with its match moved here.
    std::int64_t before = last.final_score - last.score + cur.score +
                          kGapPerCharacter * static_cast<std::int64_t>(cur.idx - last.idx);
    if (last.adj_num == 0) before -= kAdjacent;

    bool found = false;
    std::size_t back_ref = last.back_ref;
    std::int64_t final_score = before;
    std::size_t adj_num = last.adj_num;
    for (std::size_t k = 0; k < prev.size(); ++k) {
      if (prev[k].idx < last.idx) continue;
      if (prev[k].idx >= cur.idx) break;
      const std::size_t gap = cur.idx - prev[k].idx - 1;
      const std::int64_t s =
          prev[k].final_score + cur.score +
          (gap == 0 ? kAdjacent : kGapPerCharacter * static_cast<std::int64_t>(gap));
      // On a tie the later candidate wins.
      if (!found || s >= final_score) {
        found = true;
        back_ref = k;
        final_score = s;
        adj_num = gap;
      }
    }
    if (found && ci != 0 && final_score < before) {
      final_score = before;
      back_ref = last.back_ref;
    }
    cur.final_score = final_score;
    cur.adj_num = adj_num;
    cur.back_ref = back_ref;
  }
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

}  // namespace

std::optional<FuzzyMatch> fuzzy_match(std::u32string_view text, std::u32string_view pattern) {
  if (pattern.empty()) return FuzzyMatch{};
  std::vector<Row> rows;
  rows.reserve(pattern.size());
  // A character is only matched after the first possible match of the one before it.
  std::optional<std::size_t> limit;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char32_t p = ascii_lower(pattern[i]);
    Row row;
    for (std::size_t j = limit ? *limit + 1 : 0; j < text.size(); ++j) {
      if (ascii_lower(text[j]) != p) continue;
      const std::int64_t score = cell_score(text, j, pattern[i], i);
      row.push_back(MatchingStatus{j, score, score, 1, 0});
    }
    if (row.empty()) return std::nullopt;
    limit = row.front().idx;
    rows.push_back(std::move(row));
  }
  for (std::size_t i = 1; i < rows.size(); ++i) link(rows[i - 1], rows[i]);

  const Row& last_row = rows.back();
  std::size_t best = 0;
  for (std::size_t k = 1; k < last_row.size(); ++k) {
    if (last_row[k].final_score >= last_row[best].final_score) best = k;
  }
  FuzzyMatch match;
  match.score = last_row[best].final_score;
  match.positions.resize(rows.size());
  for (std::size_t i = rows.size(); i-- > 0;) {
    const MatchingStatus& cell = rows[i][best];
    match.positions[i] = cell.idx;
    best = cell.back_ref;
  }
  return match;
}

std::optional<FuzzyMatch> fuzzy_match(std::string_view text, std::string_view pattern) {
  return fuzzy_match(std::u32string_view(decode(text)), std::u32string_view(decode(pattern)));
}

}  // namespace tuvel_library::search::score
