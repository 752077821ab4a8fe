#pragma once

// Pinyin forms of titles and tags: one reading per Chinese character, plain lower-case letters
// without tone marks.

#include <string>
#include <string_view>

namespace tuvel_library::util {

// The readings of the text's Chinese characters joined by one space; other characters give
// nothing. "看板" gives "kan ban".
std::string to_pinyin(std::string_view text);

// The text, one space, and its pinyin: the stored title_pinyin form ("看板 kan ban", "Cats ").
std::string append_pinyin(std::string_view text);

// The tag's category: the upper-cased first letter of an ASCII-letter start, the category of the
// pinyin for a non-ASCII start, '#' otherwise.
char tag_category(std::string_view text);

}  // namespace tuvel_library::util
