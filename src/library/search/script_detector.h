#pragma once

// Which writing system a short text (one word) is in: the script most of its letters belong to.
// A text without letters of any script (digits, punctuation, blanks, symbols) has none, and
// words without an answer are not worth reporting as words.

#include <optional>
#include <string_view>

namespace tuvel_library::search {

struct Script {
  int code = 0;  // ICU's UScriptCode

  bool is_latin() const;
  bool operator==(const Script&) const = default;
};

// The script with the most letters in `text`, the first one met on a tie; none without letters.
std::optional<Script> detect_script(std::string_view text);

}  // namespace tuvel_library::search
