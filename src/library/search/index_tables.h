#pragma once

// The tables of one index generation and the statements that write a pin's document into them
// (see index.h for the layout).

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "library/search/pin_document.h"
#include "library/search/search_terms.h"
#include "library/store/connection.h"

namespace tuvel_library::search {

inline constexpr std::array<KeyField, 3> kKeyFields = {KeyField::Tags, KeyField::Colors,
                                                       KeyField::Places};

std::string_view key_table(KeyField field);
std::string text_table(int tier);

store::Value id_value(std::int64_t id);
store::Value text_value(std::string_view text);

// Removes the pin's words, exact terms and text; nothing happens for a pin without a document.
std::expected<void, store::SqlError> delete_document(store::Connection& conn, std::int64_t id);
// Adds the document, its words to the text table of `tier`; its exact terms also go to their
// tables unless `with_terms` is false (a generation being rebuilt writes them all at its end).
std::expected<void, store::SqlError> add_document(store::Connection& conn, const PinDocument& doc,
                                                  int tier, bool with_terms = true);
// Writes the exact terms of every document to their tables, which must hold none of them: per
// table, the documents are read once and the rows written in the table's order (term, then id), so
// that each row is appended instead of landing on a random page.
std::expected<void, store::SqlError> write_all_terms(store::Connection& conn);

}  // namespace tuvel_library::search
