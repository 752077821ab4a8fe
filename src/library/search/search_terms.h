#pragma once

// The terms a pin query asks the full-text index for: the words of its keyword filters (cut by
// `search_tokenizer`) and the exact terms of its scope, tag and colour filters. Every term must
// match.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "library/error/error.h"
#include "library/store/pin_query.h"

namespace tuvel_library::search {

enum class KeyField : std::uint8_t { Tags, Colors, Places };

struct KeyTerm {
  KeyField field;
  std::string term;

  bool operator==(const KeyTerm&) const = default;
};

struct SearchTerms {
  std::vector<std::string> words;  // terms of the text field
  std::vector<KeyTerm> keys;

  bool empty() const { return words.empty() && keys.empty(); }
  bool operator==(const SearchTerms&) const = default;
};

// Scope first (a board, local-only or no board; other scopes add nothing), then each filter in
// the query's order. A colour that does not read is the InvalidColor error.
std::expected<SearchTerms, error::Error> search_terms(const store::Query& query);

// The text of an FTS5 MATCH that requires every word: each one a quoted string (quotes inside
// doubled), so no keyword can change the query's syntax.
std::string match_expression(const std::vector<std::string>& words);

}  // namespace tuvel_library::search
