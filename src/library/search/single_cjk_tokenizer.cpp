/*
 * Cuts text into tokens with a byte cursor that the caller owns. The free function scans on from
 * the cursor and returns a byte range, and the stream, which keeps the cursor between calls,
 * copies that range into its one token.
 */
#include "library/search/single_cjk_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tuvel_library::search {

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_letter_or_numeral(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// For "a中" the calls return [0, 1), then [1, 4), then nothing, with `at` left at 4.
std::optional<TokenSpan> next_cjk_token(std::string_view text, std::size_t& at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  while (at < text.size()) {
    const std::size_t start = at;
    if (is_ascii_alnum(bytes[start])) {
      std::size_t end = start + 1;
      while (end < text.size() && is_ascii_alnum(bytes[end])) ++end;
      // The character that ends the run is read next: a letter there is a token of its own.
      at = end;
      return TokenSpan{start, end};
    }
    auto i = static_cast<std::int32_t>(start);
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    at = static_cast<std::size_t>(i);
    // U8_NEXT gives a negative `c` for ill-formed bytes, so the 0x80 test drops them along with
    // ASCII punctuation.
    if (c >= 0x80 && is_letter_or_numeral(c)) return TokenSpan{start, at};
  }
  return std::nullopt;
}

bool SingleCjkTokenStream::advance() {
  token_.text.clear();
  // Wraps from kBeforeFirst to 0 on the first call. The call that finds no token counts too, so
  // the position then equals the number of tokens read.
  token_.position += 1;
  const auto span = next_cjk_token(text_, at_);
  if (!span) return false;
  token_.offset_from = span->from;
  token_.offset_to = span->to;
  token_.text.assign(text_.substr(span->from, span->to - span->from));
  return true;
}

const SingleCjkTokenizer& search_tokenizer() {
  static const SingleCjkTokenizer tokenizer;
  return tokenizer;
}

}  // namespace tuvel_library::search
