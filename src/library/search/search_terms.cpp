/*
 * Translates a pin query into index terms and writes words as an FTS5 expression. The scope comes
 * first, then the filters; an unreadable colour ends the work with its error and drops the terms
 * gathered so far. The exact keys take no part in the expression.
 */
#include "library/search/search_terms.h"

#include "library/search/pin_document.h"
#include "library/search/single_cjk_tokenizer.h"
#include "library/util/color.h"

namespace tuvel_library::search {

std::expected<SearchTerms, error::Error> search_terms(const store::Query& query) {
  using Scope = store::Scope;
  SearchTerms out;
  switch (query.scope.kind) {
    case Scope::Kind::InBoard:
      out.keys.push_back({KeyField::Places, board_place(query.scope.id)});
      break;
    case Scope::Kind::Localized:
      out.keys.push_back({KeyField::Places, std::string(kLocalPlace)});
      break;
    case Scope::Kind::Uncategorized:
      out.keys.push_back({KeyField::Places, std::string(kUncategorizedPlace)});
      break;
    // These scopes add no term, so such a query without filters leaves the result empty.
    case Scope::Kind::All:
    case Scope::Kind::Deleted:
    case Scope::Kind::Pinned:
    case Scope::Kind::NotSynced:
      break;
  }
  for (const models::Filter& filter : query.filters) {
    switch (filter.kind()) {
      case models::Filter::Kind::Keyword: {
        SingleCjkTokenStream s = search_tokenizer().token_stream(filter.text());
        while (s.advance()) out.words.push_back(s.token().text);
        break;
      }
      case models::Filter::Kind::Tag:
        out.keys.push_back({KeyField::Tags, filter.text()});
        break;
      case models::Filter::Kind::Color: {
        const auto rgb = util::hex_to_rgb(filter.text());
        if (!rgb) return std::unexpected(rgb.error());
        // pin_document normalises palette colours with the same function, so both sides meet on
        // one code.
        out.keys.push_back(
            {KeyField::Colors, util::normalized_rgb_hex((*rgb)[0], (*rgb)[1], (*rgb)[2])});
        break;
      }
    }
  }
  return out;
}

// The words a"b and c become "a""b" "c", which FTS5 joins with an implicit AND. No words give an
// empty string.
std::string match_expression(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (const char c : word) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace tuvel_library::search
