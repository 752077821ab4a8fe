/*
 * Tallies the letters of a text by Unicode script in one pass and answers with the script that has
 * the highest count.
 */
#include "library/search/script_detector.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace tuvel_library::search {

bool Script::is_latin() const { return code == USCRIPT_LATIN; }

std::optional<Script> detect_script(std::string_view text) {
  // (script, letters) in order of first appearance; a word has one or two scripts at most.
  std::vector<std::pair<UScriptCode, int>> counts;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    // U8_NEXT gives a negative value for malformed bytes but still moves i on, so bad input is
    // skipped and the loop ends.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED ||
        script == USCRIPT_UNKNOWN) {
      continue;
    }
    auto it = counts.begin();
    while (it != counts.end() && it->first != script) ++it;
    if (it == counts.end()) {
      counts.emplace_back(script, 1);
    } else {
      ++it->second;
    }
  }
  if (counts.empty()) return std::nullopt;
  auto best = counts.begin();
  // The strict comparison keeps the earlier script on a tie: "a海" counts one Latin and one Han
  // letter and gives Latin, while "a海洋" gives Han.
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return Script{static_cast<int>(best->first)};
}

}  // namespace tuvel_library::search
