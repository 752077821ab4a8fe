/*
 * Compares small helpers for settings text, pinyin, file names, colours and time with exact
 * expected values. The table-driven tests trace each input so that a failure names its row, and
 * only the time test depends on the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "library/util/color.h"
#include "library/util/pinyin.h"
#include "library/util/safe_name.h"
#include "library/util/sqlite_settings.h"
#include "library/util/time.h"

namespace tuvel_library::util {
namespace {

TEST(SqliteSettings, GivesThePragmaBlocks) {
  EXPECT_EQ(sqlite_settings(true),
            "\n        PRAGMA busy_timeout = 60000;\n        PRAGMA journal_mode = WAL;\n        ");
  EXPECT_EQ(sqlite_settings(false),
            "\n        PRAGMA busy_timeout = 60000;\n        PRAGMA journal_mode = DELETE;\n"
            "        PRAGMA synchronous = 0;\n        ");
}

TEST(Pinyin, ReadsChineseCharacters) {
  struct Case {
    const char* text;
    const char* pinyin;
    const char* appended;
    char category;
  };
  // Only the Chinese characters give syllables, joined by single spaces. The appended form is the
  // text, a space and the pinyin, so the space stays even when there is no pinyin. A stray byte
  // such as \xff is kept in the text but skipped for the pinyin and the category.
  const Case cases[] = {
      {"看板", "kan ban", "看板 kan ban", 'K'},
      {"苹果", "ping guo", "苹果 ping guo", 'P'},
      {"Cats", "", "Cats ", 'C'},
      {"apple", "", "apple ", 'A'},
      {"3d", "", "3d ", '#'},
      {"", "", " ", '#'},
      {"é", "", "é ", '#'},
      {"猫 cat 2 狗!", "mao gou", "猫 cat 2 狗! mao gou", 'M'},
      {"绿", "lv", "绿 lv", 'L'},
      {"\xff看", "kan", "\xff看 kan", 'K'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_pinyin(c.text), c.pinyin);
    EXPECT_EQ(append_pinyin(c.text), c.appended);
    EXPECT_EQ(tag_category(c.text), c.category);
  }
}

TEST(ShortenName, KeepsTheExtensionAndWholeCharacters) {
  struct Case {
    std::string name;
    std::size_t max_bytes;
    std::string shortened;
  };
  // Limits count bytes: "猫猫.png" takes 3 + 3 + 4 = 10. At 9, five bytes remain for the stem, which
  // hold one whole character, so the result has 7. At 6, ".jpeg" leaves one byte, too few for 猫,
  // so the name is cut as a whole.
  const Case cases[] = {
      {"cat.jpg", 7, "cat.jpg"},
      {"cat.jpg", 6, "ca.jpg"},
      {"猫猫.png", 10, "猫猫.png"},
      {"猫猫.png", 9, "猫.png"},  // not half a character
      {"猫猫.png", 7, "猫.png"},
      {"a猫猫", 6, "a猫"},                     // no extension
      {".hidden", 4, ".hid"},                  // a leading dot opens no extension
      {"a.b.tiff", 6, "a.tiff"},               // the last dot's
      {"x.verylongextension", 8, "x.verylo"},  // no room for a stem: cut as a whole
      {"猫.jpeg", 6, "猫.jp"},
      {"a.jpeg", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + std::to_string(c.max_bytes));
    EXPECT_EQ(shorten_name(c.name, c.max_bytes), c.shortened);
  }
}

TEST(Color, WritesAndReadsColourTexts) {
  // rgba reverses the four bytes, while rgb_hex writes the upper three and drops the lowest.
  EXPECT_EQ(rgba(0x11223344u), 0x44332211u);
  EXPECT_EQ(rgb_hex(0x11223344u), "#112233");
  // The inputs sit where the output changes: 0 and 30 both give 0f but 31 gives 2e, and 247 gives
  // e8 while 248 and 255 give f0.
  EXPECT_EQ(normalized_rgb_hex(255, 0, 31), "f00f2e");
  EXPECT_EQ(normalized_rgb_hex(30, 247, 248), "0fe8f0");

  const Rgb expected{160, 177, 194};
  EXPECT_EQ(hex_to_rgb("#A0b1C2").value(), expected);
  EXPECT_EQ(hex_to_rgb("a0b1c2").value(), expected);
  EXPECT_EQ(hex_to_rgb("a0b1c2ff").value(), expected);
  // A sign is refused even where a number parser might take it, and so are the three-digit short
  // form and five digits.
  for (const char* bad : {"#fff", "#zz0000", "", "#", "+f0000", "#a0b1c"}) {
    auto r = hex_to_rgb(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), error::Kind::InvalidColor);
    EXPECT_EQ(r.error().text(), "Invalid color");
  }
}

TEST(Time, DropsTheFraction) {
  // Rounded down like the value under test, so the later reading cannot be smaller; the five
  // seconds below allow for a slow run.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                          .time_since_epoch()
                          .count();
  const auto now = current_time();
  EXPECT_EQ(now.subsec_nanos(), 0u);
  EXPECT_GE(now.unix_seconds(), before);
  EXPECT_LE(now.unix_seconds() - before, 5);
  EXPECT_GE(current_timestamp(), before);
}

}  // namespace
}  // namespace tuvel_library::util
