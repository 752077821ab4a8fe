/*
 * Flattens a pin into the text and exact terms the index stores. Tags enter the text with their
 * repeats and are counted there as tokens; only afterwards do they shrink to distinct terms.
 * Places and colours use the same helpers as search_terms, so a query term can equal a stored one.
 */
#include "library/search/pin_document.h"

#include <algorithm>

#include "library/search/single_cjk_tokenizer.h"
#include "library/util/color.h"

namespace tuvel_library::search {

std::string board_place(std::int64_t board_id) { return "/board/" + std::to_string(board_id); }

PinDocument pin_document(const models::Pin& pin) {
  PinDocument doc;
  doc.id = pin.id;
  doc.tags = pin.get_tags();

  if (pin.raw_text) {
    doc.text += *pin.raw_text;
    doc.text += ' ';
  }
  for (const std::string& tag : doc.tags) {
    doc.text += tag;
    doc.text += ' ';
  }
  if (pin.link) doc.text += *pin.link;
  for (std::size_t at = 0; next_cjk_token(doc.text, at);) ++doc.text_tokens;

  // Each tag is one term: a tag named twice is still one.
  std::vector<std::string> distinct;
  for (const std::string& tag : doc.tags) {
    if (std::find(distinct.begin(), distinct.end(), tag) == distinct.end()) distinct.push_back(tag);
  }
  doc.tags = std::move(distinct);

  // An entry holds red, green, blue and weight from the top byte down: 0xFF800040 is red 0xFF,
  // green 0x80, blue 0x00, weight 0x40. Entries that differ only in weight give one code, hence
  // the check below.
  for (const std::uint32_t color : pin.get_colors()) {
    if ((color & 0xff) == 0) continue;  // an entry of weight 0 adds nothing
    std::string code = util::normalized_rgb_hex(static_cast<std::uint8_t>(color >> 24),
                                                static_cast<std::uint8_t>(color >> 16),
                                                static_cast<std::uint8_t>(color >> 8));
    if (std::find(doc.colors.begin(), doc.colors.end(), code) == doc.colors.end()) {
      doc.colors.push_back(std::move(code));
    }
  }

  doc.places.push_back(pin.board_id ? board_place(*pin.board_id)
                                    : std::string(kUncategorizedPlace));
  if (models::is_local(pin)) doc.places.emplace_back(kLocalPlace);
  if (models::is_private(pin)) doc.places.emplace_back(kPrivatePlace);
  return doc;
}

}  // namespace tuvel_library::search
