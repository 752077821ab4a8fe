/*
 * Checks the JSON forms of a tag on their own, then the stored tags through the database of the
 * fixture. Stored counts move by lists of gained and lost names: a gained name adds one or creates
 * its row, and a lost name takes one away and removes the row when nothing is left. The steps
 * within a database test build on each other, so the expected counts depend on the order of the
 * calls.
 */
#include "library/store/tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "library/store/library_db.h"
#include "library/util/pinyin.h"

namespace tuvel_library::store {
namespace {

namespace json = tuvel_base::json;
using models::Tag;
using testing::Rows;

// The two forms differ in key order: the direct text follows the fields, name first, while the
// JSON value gives its keys sorted, category first. Both must read back to the same tag.
TEST(TagRecord, WritesItsTwoFormsAndReadsThemBack) {
  const Tag tag{"猫", "mao", "M", 3};
  EXPECT_EQ(tag.to_json_text(), R"({"name":"猫","pinyin":"mao","category":"M","pin_count":3})");
  EXPECT_EQ(json::to_text(tag.to_json()),
            R"({"category":"M","name":"猫","pin_count":3,"pinyin":"mao"})");
  EXPECT_EQ(Tag::from_json_text(tag.to_json_text()).value(), tag);
  EXPECT_EQ(Tag::from_json_text(json::to_text(tag.to_json())).value(), tag);
  const std::vector<Tag> recent = {tag, Tag{"a", "", "A", 0}};
  const std::string list = models::tags_to_json_text(recent);
  EXPECT_EQ(list, R"([{"name":"猫","pinyin":"mao","category":"M","pin_count":3},)"
                  R"({"name":"a","pinyin":"","category":"A","pin_count":0}])");
  EXPECT_EQ(json::list_of(json::nested<models::Tag>).read(json::parse(list).value()).value(), recent);
}

// Keys may come in any order and unknown ones such as `x` are skipped; an array is read by
// position as name, pinyin, category, pin_count. The refusals include 2147483648, one more than an
// i32 holds, and 1.5, which is not rounded.
TEST(TagRecord, ReadsOnlyWellFormedTags) {
  EXPECT_EQ(Tag::from_json_text(R"({"x":[1],"pin_count":1,"category":"A","pinyin":"","name":"a"})")
                .value(),
            (Tag{"a", "", "A", 1}));
  EXPECT_EQ(Tag::from_json_text(R"(["a","","A",1])").value(), (Tag{"a", "", "A", 1}));
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"name":"a","pinyin":"","pin_count":1})", "missing field `category`"},
      {R"({"name":"a","name":"b","pinyin":"","category":"A","pin_count":1})",
       "duplicate field `name`"},
      {R"(["a","","A"])", "invalid length 3, expected struct Tag with 4 elements"},
      {"true", "invalid type: boolean `true`, expected struct Tag"},
      {R"({"name":"a","pinyin":"","category":"A","pin_count":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"name":"a","pinyin":"","category":"A","pin_count":1.5})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"name":1,"pinyin":"","category":"A","pin_count":1})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, message] : refused) {
    auto r = Tag::from_json_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

class TagAccess : public testing::LibraryDb {
 protected:
  using Names = std::optional<std::vector<std::string>>;

  // A failed ASSERT leaves only this helper, not the test that called it, so the checks after the
  // call still run.
  void update(Names gained, Names lost) {
    auto r = db().update_tags(gained, lost);
    ASSERT_TRUE(r) << r.error().text();
  }
  // The sort puts the non-ASCII name after the Latin ones, which is why 猫 comes last in the
  // expected rows.
  Rows counts() { return rows("SELECT name, pin_count FROM tags ORDER BY name"); }
};

TEST_F(TagAccess, CountsThePinsOfEachTag) {
  // Shows how a new name is stored: the UPDATE is tried first, and the INSERT follows because no
  // row was there to change. Both run in one transaction.
  testing::StatementLog log(db());
  update(Names{{"猫"}}, std::nullopt);
  EXPECT_EQ(
      log.statements(),
      (std::vector<std::string>{
          "BEGIN IMMEDIATE",
          "UPDATE `tags` SET `pin_count` = `tags`.`pin_count` + ? WHERE `tags`.`name` = ?",
          "INSERT INTO `tags` (`name`, `pinyin`, `category`, `pin_count`) VALUES (?, ?, ?, ?)",
          "COMMIT"}));
  const Tag expected{"猫", util::to_pinyin("猫"), std::string(1, util::tag_category("猫")), 1};
  EXPECT_EQ(db().get_tag("猫").value(), expected);
  update(Names{{"猫"}}, std::nullopt);
  EXPECT_EQ(db().get_tag("猫").value()->pin_count, 2);

  // A name given twice counts twice, so one call takes `a` from nothing to 2.
  update(Names{{"a", "a"}}, std::nullopt);
  EXPECT_EQ(db().get_tag("a").value()->pin_count, 2);

  exec("INSERT INTO tags VALUES ('b', 'b', 'B', 1), ('c', 'c', 'C', 3), ('zero', 'zero', 'Z', 0)");
  // `b` falls from 1 to 0 and its row goes, `c` falls from 3 to 2, and the unknown name is passed
  // over. `zero` was not among the lost names, so its row stays although its count is 0.
  update(std::nullopt, Names{{"b", "c", "missing"}});
  EXPECT_EQ(counts(), (Rows{{"a", "2"}, {"c", "2"}, {"zero", "0"}, {"猫", "2"}}));

  // Both lists in one call: `d` is created at 1, `a` loses its two and disappears, `c` goes from 2
  // to 1.
  update(Names{{"d"}}, Names{{"a", "a", "c"}});
  EXPECT_EQ(counts(), (Rows{{"c", "1"}, {"d", "1"}, {"zero", "0"}, {"猫", "2"}}));
  update(Names{}, Names{});
  EXPECT_EQ(counts(), (Rows{{"c", "1"}, {"d", "1"}, {"zero", "0"}, {"猫", "2"}}));

  EXPECT_EQ(db().get_tag("missing").value(), std::nullopt);
  EXPECT_EQ(db().get_tags().value().size(), 4u);
}

// One bind per name in a single statement would need 1200 places, above the 999 that SQLite long
// had as its default limit. Each name starts at 1, so losing it once must empty the table.
TEST_F(TagAccess, TakesLostListsPastTheVariableLimit) {
  std::vector<std::string> lost;
  for (int i = 0; i < 1200; ++i) lost.push_back("t" + std::to_string(i));
  update(lost, std::nullopt);
  EXPECT_EQ(value("SELECT COUNT(*) FROM tags"), "1200");
  update(std::nullopt, lost);
  EXPECT_EQ(value("SELECT COUNT(*) FROM tags"), "0");
}

TEST_F(TagAccess, AFailingStatementLeavesEveryCount) {
  exec("INSERT INTO tags VALUES ('a', 'a', 'A', 1)");
  // ABORT undoes only the statement that raised it and leaves the transaction open, so changes
  // made earlier in the call need a rollback of their own.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON tags WHEN new.name = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'no'); END;");
  auto r = db().update_tags(Names{{"a", "bad"}}, Names{{"a"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::Kind::Database);
  EXPECT_EQ(counts(), (Rows{{"a", "1"}}));
}

TEST_F(TagAccess, RebuildsTheWholeTable) {
  exec("INSERT INTO tags VALUES ('old', 'old', 'O', 4)");
  const std::vector<Tag> tags = {{"a", "a", "A", 2}, {"b", "b", "B", 1}};
  ASSERT_TRUE(db().insert_all_tags(tags));
  EXPECT_EQ(counts(), (Rows{{"a", "2"}, {"b", "1"}}));

  // The repeated name makes the insert fail after the old rows were due to be replaced; finding
  // them unchanged shows that removal and inserts succeed or fail together.
  auto twice = db().insert_all_tags({{"x", "x", "X", 1}, {"x", "x", "X", 1}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), error::Kind::Database);
  EXPECT_EQ(counts(), (Rows{{"a", "2"}, {"b", "1"}}));

  ASSERT_TRUE(db().insert_all_tags({}));
  EXPECT_EQ(db().get_tags().value(), std::vector<Tag>{});
  ASSERT_TRUE(db().insert_all_tags(tags));
  EXPECT_EQ(db().delete_all_tags().value(), 2u);
}

}  // namespace
}  // namespace tuvel_library::store
