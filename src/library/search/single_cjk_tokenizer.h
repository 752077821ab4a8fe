#pragma once

// The tokenizer of the full-text index ("cjk_char"): every run of ASCII letters and digits is one
// token, and every other letter or numeral (Unicode Alphabetic, or general category N) is a token
// of its own, so Chinese text is indexed character by character. Everything else is skipped. The
// character that ends an ASCII run is read like any other: "ab中cd" gives "ab", "中" and "cd".
// Tokens keep the input's case. Keyword filters are cut by the same rules
// (`search_tokenizer`), so a keyword matches a text that holds every token cut from it.
//
//   SingleCjkTokenStream s = search_tokenizer().token_stream(text);
//   while (s.advance()) use(s.token());

#include <cstddef>
#include <optional>
#include <string_view>

#include "library/search/token.h"

namespace tuvel_library::search {

// The byte range [from, to) of one token of `text`.
struct TokenSpan {
  std::size_t from = 0;
  std::size_t to = 0;
};

// The next token at or after byte `at`; `at` moves just past it. None at the end of the text. Bytes
// that are not UTF-8 are skipped one by one.
std::optional<TokenSpan> next_cjk_token(std::string_view text, std::size_t& at);

class SingleCjkTokenStream {
 public:
  explicit SingleCjkTokenStream(std::string_view text) : text_(text) {}

  // Moves to the next token; false at the end of the text.
  bool advance();
  const Token& token() const { return token_; }
  Token& token_mut() { return token_; }

 private:
  std::string_view text_;  // borrowed: the stream lives as long as the text
  std::size_t at_ = 0;
  Token token_;  // one text buffer reused for every token
};

class SingleCjkTokenizer {
 public:
  SingleCjkTokenStream token_stream(std::string_view text) const {
    return SingleCjkTokenStream(text);
  }
};

// The tokenizer that cuts keyword filters into search terms.
const SingleCjkTokenizer& search_tokenizer();

}  // namespace tuvel_library::search
