/*
 * Runs one TagsPage over four stored tags and checks the tags it keeps, its selection and the
 * changes it writes. Events go straight to the page as JSON lines, and its writes are read back as
 * "type path value" texts. Each changes() call empties that record, so a bare call discards what
 * earlier steps wrote. The page is a fixture member that each test must initialize before sending
 * events.
 */
#include "core/library/pages/tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "core/library/pins_fixture.h"

namespace tuvel_core::library::pages::tags {
namespace {

using router::route::RouteMatch;
using Strings = std::vector<std::string>;

class TagsPageTest : public testing::PinsFixture {
 protected:
  // The rows are chosen for the checks: the pinyin lets Latin keywords find the Chinese name, and
  // the slash in 'a/b' has to be escaped in paths.
  TagsPageTest() {
    sql("INSERT INTO tags (name, pinyin, category, pin_count) VALUES "
        "('cat', 'cat', 'c', 3), ('dog', 'dog', 'd', 2), ('猫咪', 'maomi', 'm', 1), "
        "('a/b', 'a/b', 'a', 1)");
  }
  void event(const std::string& line) { deliver(page_, route_, line); }
  // The list is pasted in as raw JSON, so it must be a complete array of filter objects.
  void filters(const std::string& method, const std::string& list) {
    event(R"({"ns":"page","method":")" + method + R"(","params":{"filters":)" + list + "}}");
  }
  void select(const std::string& op, const std::string& ids) {
    event(R"({"ns":"library","method":"update_selection","params":{"op":")" + op + R"(","ids":)" +
          ids + "}}");
  }
  // Sorted here, so the checks do not depend on the order in which the page holds its tags.
  Strings names() {
    Strings out;
    for (const auto& [name, tag] : page_.tags()) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives "none" both when the page does not answer the request and when the answer is an error.
  std::string selection_answer() {
    auto c = ctx();
    auto answer = page_.handle_request(c, route_, rpc::Request{rpc::Request::GetSelectionTags{}});
    return answer && *answer ? tuvel_base::json::to_text(**answer) : "none";
  }

  TagsPage page_;
  // The route id 4 appears as ~i4 in paths. It is separate from the view id in scroll events,
  // where the page's own view is 1.
  Route route_{4, RouteMatch{RouteMatch::TagsAll{}}, false};
};

TEST_F(TagsPageTest, ListsEveryTagAndDescribesTheSelection) {
  auto c = ctx();
  page_.initialize(c, route_);
  EXPECT_EQ(names(), (Strings{"a/b", "cat", "dog", "猫咪"}));
  const auto written = changes();
  ASSERT_EQ(written.size(), 2u);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(written[0].rfind("merge /props/~i4 ", 0), 0u) << written[0];
  EXPECT_NE(written[0].find(R"("info":{"count":4,"filters":[],"title":"所有标签"})"),
            std::string::npos)
      << written[0];
  EXPECT_NE(written[0].find(R"("~scat":{"category":"c","name":"cat","pin_count":3,)"),
            std::string::npos)
      << written[0];
  // Keyed as the path of its own entry ends ("/props/~i4/tags/~sa~1b"), so an update of the tag
  // lands on the same key.
  EXPECT_NE(written[0].find(R"("~sa~1b":{"category":"a","name":"a/b",)"), std::string::npos)
      << written[0];
  EXPECT_EQ(written[1], R"(assoc /inspector {"tag_count":4,"type":"library_tags"})");

  select("select", R"(["dog","cat"])");
  // The names come back sorted although "dog" was sent first, and tag_count is now the number of
  // selected tags rather than the 4 listed.
  EXPECT_EQ(changes(), (Strings{R"(assoc /inspector {"selection":{"count":2,"inclusion":)"
                                R"(["cat","dog"]},"tag_count":2,"type":"library_tags"})"}));
  EXPECT_EQ(selection_answer(), R"(["cat","dog"])");
  // A range runs in name order from the nearest selected name.
  select("exclusive", R"(["a/b"])");
  select("select_range", R"(["dog"])");
  EXPECT_EQ(selection_answer(), R"(["a/b","cat","dog"])");
  select("select_all", "[]");
  // Taking a tag out of an all-selection leaves the remaining names, and the answer lists them one
  // by one.
  select("deselect", R"(["cat"])");
  EXPECT_EQ(selection_answer(), R"(["a/b","dog","猫咪"])");
  // Other requests are the routing's.
  EXPECT_FALSE(page_.handle_request(c, route_, rpc::Request{rpc::Request::GetConfig{}}));
}

TEST_F(TagsPageTest, KeywordFiltersMatchNameOrPinyinOthersKeepNoTag) {
  auto c = ctx();
  page_.initialize(c, route_);
  changes();
  // No tag has "mao" in its name; 猫咪 is found through its pinyin "maomi".
  filters("add_filters", R"([{"keyword":"mao"}])");
  EXPECT_EQ(names(), (Strings{"猫咪"}));
  filters("add_filters", R"([{"keyword":"a"}])");  // a new keyword replaces the old one
  // "a/b" and "cat" match by name and 猫咪 again by pinyin, while "dog" has no "a" in either.
  EXPECT_EQ(names(), (Strings{"a/b", "cat", "猫咪"}));
  changes();
  // Filters already held change nothing and write nothing.
  filters("add_filters", R"([{"keyword":"a"}])");
  filters("set_filters", R"([{"keyword":"a"}])");
  EXPECT_TRUE(changes().empty());
  // clear_filters is not the tags page's.
  event(R"({"ns":"page","method":"clear_filters"})");
  EXPECT_EQ(page_.filters().size(), 1u);
  EXPECT_TRUE(changes().empty());
  // A tag or colour filter keeps no tag.
  filters("add_filters", R"([{"tag":"cat"}])");
  EXPECT_TRUE(page_.tags().empty());
  EXPECT_NE(changes()[0].find(R"("count":0)"), std::string::npos);
  // Deleting a filter not held still reloads and writes.
  filters("del_filters", R"([{"color":"red"}])");
  EXPECT_FALSE(changes().empty());
  // Both filters go in one event, and with none left all four tags return.
  filters("del_filters", R"([{"tag":"cat"},{"keyword":"a"}])");
  EXPECT_EQ(names().size(), 4u);

  // A result of 0 is still a match and differs from having no result, so callers must test for
  // presence, not for a nonzero value. No filters and an empty keyword both match this way.
  EXPECT_EQ(filter_match({}, Tag{"x", "x", "x", 0}), 0);
  const std::vector<Filter> empty_keyword{Filter::keyword("")};
  EXPECT_EQ(filter_match(empty_keyword, Tag{"x", "x", "x", 0}), 0);
  // Every keyword has to match: "ca" is in "cat" but "zz" is not, so the tag is rejected.
  const std::vector<Filter> two{Filter::keyword("ca"), Filter::keyword("zz")};
  EXPECT_FALSE(filter_match(two, Tag{"cat", "cat", "c", 0}));
}

TEST_F(TagsPageTest, TagEventsReadOneTagAgain) {
  auto c = ctx();
  page_.initialize(c, route_);
  changes();
  sql("UPDATE tags SET pin_count = 9 WHERE name = 'dog'");
  // Old and new name are equal because only the count changed. The page reads the row again and
  // writes that single entry, not the whole list.
  event(R"({"ns":"library","method":"tag_updated","params":{"old_name":"dog","new_name":"dog"}})");
  const auto updated = changes();
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].rfind("assoc /props/~i4/tags/~sdog {", 0), 0u) << updated[0];
  EXPECT_NE(updated[0].find(R"("pin_count":9)"), std::string::npos);

  sql("DELETE FROM tags WHERE name = 'a/b'");
  event(R"({"ns":"library","method":"tag_deleted","params":{"tag_name":"a/b"}})");
  // The entry is removed under the same escaped key it was listed with, the slash written as ~1.
  EXPECT_EQ(changes(), (Strings{"dissoc /props/~i4/tags/~sa~1b"}));
  EXPECT_FALSE(page_.tags().contains("a/b"));

  sql("INSERT INTO tags (name, pinyin, category, pin_count) VALUES ('new', 'new', 'n', 0)");
  // The event carries only the name, so the row has to exist before it is sent.
  event(R"({"ns":"library","method":"tag_created","params":{"tag_name":"new"}})");
  EXPECT_EQ(changes().size(), 1u);
  EXPECT_TRUE(page_.tags().contains("new"));

  // Scrolls of its own view are kept, others ignored; neither writes.
  event(R"({"ns":"view","method":"scroll","params":{"view_id":2,"x":5,"y":6}})");
  EXPECT_EQ(page_.get_scroll(), (router::page::Scroll{0, 0}));
  event(R"({"ns":"view","method":"scroll","params":{"view_id":1,"x":5,"y":6}})");
  EXPECT_EQ(page_.get_scroll(), (router::page::Scroll{5, 6}));
  EXPECT_TRUE(changes().empty());
}

}  // namespace
}  // namespace tuvel_core::library::pages::tags
