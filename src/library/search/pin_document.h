#pragma once

// What the full-text index holds of one pin: the words of its description, tags and link as one
// text, each tag as an exact term, the quantised colours of its palette and the places it belongs
// to (its board or no board, local-only, private).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/store/pin.h"

namespace tuvel_library::search {

struct PinDocument {
  std::int64_t id = 0;
  // The raw text and one blank, each tag and one blank, then the link.
  std::string text;
  std::size_t text_tokens = 0;  // the tokens the index cuts from `text`
  std::vector<std::string> tags;
  std::vector<std::string> colors;  // colour codes, each once
  std::vector<std::string> places;  // "/board/<id>" or "/uncategorized", "/local", "/private"

  bool operator==(const PinDocument&) const = default;
};

PinDocument pin_document(const models::Pin& pin);

// The place term of a board.
std::string board_place(std::int64_t board_id);
inline constexpr std::string_view kUncategorizedPlace = "/uncategorized";
inline constexpr std::string_view kLocalPlace = "/local";
inline constexpr std::string_view kPrivatePlace = "/private";

}  // namespace tuvel_library::search
