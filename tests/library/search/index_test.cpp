/*
 * Exercises the index through its public calls: which pins a search finds and in what order, when
 * writes become visible, and what opening a folder does if a generation is fresh, damaged,
 * unreadable or held by another writer. The search tests fill one index, commit it and run tables
 * of queries on it; the others open their own. Results are compared as ordered lists, so an
 * expected value fixes the ranking as well as the matches. Blocks in braces matter in the tests of
 * opening, because an Indexing holds its generation's lock until it is destroyed.
 */
#include "library/search/index.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/child_process.h"
#include "library/search/index_fixture.h"
#include "library/search/index_folder.h"
#include "library/search/indexing.h"

namespace tuvel_library::search {
namespace {

namespace fs = std::filesystem;
using store::Query;
using testing::Ids;
using testing::IndexTest;
using testing::make_pin;

void write_file(const fs::path& path, const std::string& text) {
  // An ofstream does not create folders, and its failure to open would pass silently here.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class IndexSearchTest : public IndexTest {
 protected:
  void SetUp() override {
    indexing_.emplace(open());
    // A palette number holds the colour in its upper 24 bits and the weight in the lowest byte.
    // For pin 3 that is (30 * 65536 + 31 * 256 + 62) * 256 + 2 = 505363970.
    add(*indexing_,
        {
            make_pin(1, {.raw_text = "Sunset at the beach",
                         .tags = "beach|sea",
                         .board_id = 10,
                         .palette = "4294967041"}),
            make_pin(2, {.raw_text = "apple pie", .tags = "Sea", .board_id = 10, .is_local = 1}),
            // (30, 31, 62) with weight 2.
            make_pin(3, {.raw_text = "Apple 海边日落", .palette = "505363970", .is_private = 1}),
            make_pin(4, {.raw_text = "a OR b NEAR x", .board_id = 11}),
            // (248, 250, 255): the cells of white.
            make_pin(5, {.raw_text = "海", .tags = "sea", .board_id = 11, .palette = "4177198849"}),
        });
    commit(*indexing_);
  }

  // Empty until SetUp has run; the tests dereference it without a check.
  std::optional<Indexing> indexing_;
};

// A keyword is cut into words, and a pin must have them all, in any order; each Chinese character
// is a word of its own, so "边海" finds "海边". A tag is compared whole and with its case. A colour
// matches by cell, not by exact value, which is why #ffffff also finds the (248, 250, 255) of pin
// 5. Filters of different kinds narrow each other, and a query without any term finds nothing
// rather than everything.
TEST_F(IndexSearchTest, FindsByKeywordTagColourAndPlace) {
  const struct {
    const char* name;
    Query query;
    Ids ids;
  } cases[] = {
      {"keyword", Query::builder().keyword("Sunset").build(), {1}},
      {"keywords keep their case", Query::builder().keyword("sunset").build(), {}},
      {"Apple", Query::builder().keyword("Apple").build(), {3}},
      {"apple", Query::builder().keyword("apple").build(), {2}},
      {"every character of a Chinese word", Query::builder().keyword("海边").build(), {3}},
      {"in any order", Query::builder().keyword("边海").build(), {3}},
      {"tags are words of the text too", Query::builder().keyword("sea").build(), {5, 1}},
      {"shorter text first", Query::builder().keyword("海").build(), {5, 3}},
      {"two keyword filters", Query::builder().keyword("Sunset").keyword("beach").build(), {1}},
      {"tag", Query::builder().tag("sea").build(), {5, 1}},
      {"tags are exact", Query::builder().tag("Sea").build(), {2}},
      {"a tag is one term", Query::builder().tag("beach sea").build(), {}},
      {"white", Query::builder().color("#ffffff").build(), {5, 1}},
      {"colour cells", Query::builder().color("#1e1f3e").build(), {3}},
      {"black", Query::builder().color("000000").build(), {}},
      {"board", Query::builder().board(10).keyword("apple").build(), {2}},
      {"other board", Query::builder().board(11).keyword("Sunset").build(), {}},
      {"local", Query::builder().localized().keyword("apple").build(), {2}},
      {"no board", Query::builder().uncategorized().keyword("Apple").build(), {3}},
      {"a board alone", Query::builder().board(10).build(), {2, 1}},
      {"scope without a place", Query::builder().deleted().tag("sea").build(), {5, 1}},
      {"tag and colour", Query::builder().tag("sea").color("#fafafa").build(), {5, 1}},
      {"tag, colour and keyword",
       Query::builder().tag("sea").color("fafafa").keyword("海").build(),
       {5}},
      {"no terms at all", Query::builder().build(), {}},
  };
  for (const auto& c : cases) {
    const auto ids = indexing_->search(c.query);
    // An error ends the test, since there are no ids to compare; a wrong list only fails its own
    // case.
    ASSERT_TRUE(ids) << c.name << ": " << ids.error().text();
    EXPECT_EQ(*ids, c.ids) << c.name;
  }
  // A colour that can't be read fails the whole search, even beside a tag that would match. The
  // form with three digits counts as unreadable.
  const auto bad = indexing_->search(Query::builder().tag("sea").color("#fff").build());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Invalid color");
}

// The operators of the FTS5 query language have no effect in a keyword; only the words count, and
// all of them must occur. "NEAR(" finds pin 4, whose text has the word NEAR, while "NEAR(x, 2)"
// also needs the word 2 and finds nothing. "text:Sunset" needs the word text, and "*" has no word
// at all.
TEST_F(IndexSearchTest, KeywordsAreSearchedAsText) {
  const std::pair<const char*, Ids> cases[] = {
      {R"(a" OR "b)", {4}}, {"OR", {4}},         {"NEAR(", {4}},
      {"NEAR(x, 2)", {}},   {"*", {}},           {R"(")", {}},
      {R"("Sunset)", {1}},  {R"(Sunset")", {1}}, {"Sunset*", {1}},
      {"^Sunset", {1}},     {"-Sunset", {1}},    {"sea:beach", {1}},
      {"text:Sunset", {}},  {"Sunset AND", {}},  {")(", {}},
      {"{text}: x", {}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(keyword(*indexing_, text), ids) << text;
  // A quote in a tag is part of the term, so this is one unknown tag and not a choice between two.
  EXPECT_EQ(search(*indexing_, Query::builder().tag(R"(sea" OR "x)").build()), Ids{});
}

// In each text a letter outside ASCII directly follows a run of ASCII letters or digits, like the
// 手 after "iPhone". It must become a word of its own and not be lost with the end of the run.
TEST_F(IndexTest, FindsTheLetterThatEndsAnAsciiRun) {
  const struct {
    const char* text;
    const char* keyword;
  } cases[] = {
      {"iPhone手机壳", "手机"},
      {"Python3编程入门", "编程"},
      {"abc中cd", "中"},
      {"café", "é"},
  };
  Indexing indexing = open();
  std::vector<models::Pin> pins;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each pin gets a tag of its own, t0 to t3, so the tagged query below narrows the search to a
    // single pin.
    pins.push_back(make_pin(static_cast<std::int64_t>(i) + 1,
                            {.raw_text = cases[i].text, .tags = "t" + std::to_string(i)}));
  }
  add(indexing, pins);
  commit(indexing);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Ids pin{static_cast<std::int64_t>(i) + 1};
    // Searching for the whole text shows that the query is cut in the same way as the stored text.
    for (const char* word : {cases[i].keyword, cases[i].text}) {
      EXPECT_EQ(keyword(indexing, word), pin) << cases[i].text << ": " << word;
      // With an exact term of few pins, the pins' texts are cut and checked instead.
      const Query tagged = Query::builder().tag("t" + std::to_string(i)).keyword(word).build();
      EXPECT_EQ(search(indexing, tagged), pin) << cases[i].text << " tagged: " << word;
    }
  }
}

TEST_F(IndexTest, RanksShorterTextsFirstThenNewest) {
  Indexing indexing = open();
  // With its 40 extra words and the tag, this text comes to 42 words, far above the others.
  std::string filler = "海";
  for (int i = 0; i < 40; ++i) filler += " w" + std::to_string(i);
  add(indexing, {
                    make_pin(20, {.raw_text = "海", .tags = "t", .board_id = 30}),
                    make_pin(21, {.raw_text = filler, .tags = "t", .board_id = 30}),
                    make_pin(22, {.raw_text = "海 浪", .tags = "t", .board_id = 30}),
                    make_pin(23, {.raw_text = "海 x x x x x", .tags = "t", .board_id = 30}),
                    make_pin(24, {.raw_text = "浪", .tags = "t", .board_id = 30}),
                });
  commit(indexing);
  // Texts are ranked by length class, and by id within a class. The tag counts as text: pins 20
  // and 22 have 2 and 3 words, both in the class up to 4, so the newer 22 leads although it is
  // longer. Pin 23 has 7 words and pin 21 has 42, each in a later class. Pin 24 shares the board
  // and the tag but lacks the word.
  const Ids ranked = {22, 20, 23, 21};
  EXPECT_EQ(keyword(indexing, "海"), ranked);
  // Few pins under the exact terms: their texts are checked, ranked the same way.
  EXPECT_EQ(search(indexing, Query::builder().board(30).keyword("海").build()), ranked);
  EXPECT_EQ(search(indexing, Query::builder().tag("t").keyword("海").build()), ranked);
}

// The large board must give the same ranking as a small one: pin 9'001 with one word comes before
// pin 9'000 with six. Pin 9'002 has the word but lies on another board.
TEST_F(IndexTest, ManyPinsUnderAnExactTermAreCheckedInTheTextTables) {
  Indexing indexing = open();
  std::vector<models::Pin> pins;
  for (std::int64_t id = 1; id <= 5'001; ++id) {
    pins.push_back(make_pin(id, {.raw_text = "x", .board_id = 40}));
  }
  pins.push_back(make_pin(9'000, {.raw_text = "海 x x x x x", .board_id = 40}));
  pins.push_back(make_pin(9'001, {.raw_text = "海", .board_id = 40}));
  pins.push_back(make_pin(9'002, {.raw_text = "海", .board_id = 41}));
  add(indexing, pins);
  commit(indexing);
  EXPECT_EQ(search(indexing, Query::builder().board(40).keyword("海").build()),
            (Ids{9'001, 9'000}));
  const auto all = search(indexing, Query::builder().board(40).build());
  // The 5'001 filler pins and the two with the word; a search by board alone returns them all,
  // without a limit, newest first.
  EXPECT_EQ(all.size(), 5'003u);
  EXPECT_EQ(all.front(), 9'001);
}

TEST_F(IndexTest, WritesShowAfterTheirCommit) {
  Indexing indexing = open();
  const auto first = indexing.index_pin(make_pin(
      1, {.raw_text = "Sunset", .tags = R"(a|q"u\o)", .board_id = 10, .palette = "4294967041"}));
  ASSERT_TRUE(first);
  // The write is done, but not visible before the commit.
  EXPECT_EQ(keyword(indexing, "Sunset"), Ids{});
  const auto committed = indexing.commit();
  ASSERT_TRUE(committed);
  // Writes and commits return rising numbers, and a commit's number is above those of the writes
  // before it.
  EXPECT_GT(*committed, *first);
  EXPECT_EQ(keyword(indexing, "Sunset"), Ids{1});

  // The bar separates tags, so the second tag is everything after it. Its quote and backslash must
  // come through storing and searching unchanged.
  EXPECT_EQ(search(indexing, Query::builder().tag(R"(q"u\o)").build()), Ids{1});

  // Indexing a pin again replaces its document, words and exact terms.
  const auto again = make_pin(1, {.raw_text = "Sunrise", .tags = "c", .board_id = 11});
  // The same pin twice in one batch must also end as a single document.
  add(indexing, {again, again});
  commit(indexing);
  EXPECT_EQ(keyword(indexing, "Sunset"), Ids{});
  EXPECT_EQ(keyword(indexing, "Sunrise"), Ids{1});
  // The old tags, colour and board must all be gone, not only the words: a term left behind would
  // still find the pin.
  const std::pair<Query, Ids> replaced[] = {
      {Query::builder().tag("a").build(), {}},  {Query::builder().tag(R"(q"u\o)").build(), {}},
      {Query::builder().tag("c").build(), {1}}, {Query::builder().color("#ffffff").build(), {}},
      {Query::builder().board(10).build(), {}}, {Query::builder().board(11).build(), {1}},
  };
  for (const auto& [query, ids] : replaced) EXPECT_EQ(search(indexing, query), ids);

  ASSERT_TRUE(indexing.delete_pin(1));
  ASSERT_TRUE(indexing.delete_pin(77)) << "a pin without a document";
  // A delete waits for its commit just as a write does.
  EXPECT_EQ(keyword(indexing, "Sunrise"), Ids{1});
  commit(indexing);
  EXPECT_EQ(keyword(indexing, "Sunrise"), Ids{});
  EXPECT_EQ(search(indexing, Query::builder().tag("c").build()), Ids{});
  EXPECT_EQ(search(indexing, Query::builder().board(11).build()), Ids{});
}

// A batch may come in any order and name a pin twice. No trace of the earlier document of pin 3
// may stay, neither its word "older" nor its tag t1 nor its board 10.
TEST_F(IndexTest, ABatchNewestFirstEndsAsItsPinsWrittenInOrder) {
  // The batch is written in ascending id order; of the two documents of pin 3 the later stays.
  Indexing indexing = open();
  add(indexing, {make_pin(3, {.raw_text = "older", .tags = "t1", .board_id = 10}),
                 make_pin(2, {.raw_text = "two", .tags = "t2"}),
                 make_pin(3, {.raw_text = "newer", .tags = "t3", .board_id = 11}),
                 make_pin(1, {.raw_text = "one two", .tags = "t1"})});
  commit(indexing);
  EXPECT_EQ(keyword(indexing, "older"), Ids{});
  EXPECT_EQ(keyword(indexing, "newer"), Ids{3});
  // Both texts are in the shortest length class, so the higher id leads.
  EXPECT_EQ(keyword(indexing, "two"), (Ids{2, 1}));
  EXPECT_EQ(search(indexing, Query::builder().tag("t1").build()), Ids{1});
  EXPECT_EQ(search(indexing, Query::builder().tag("t3").build()), Ids{3});
  EXPECT_EQ(search(indexing, Query::builder().board(10).build()), Ids{});
  EXPECT_EQ(search(indexing, Query::builder().board(11).build()), Ids{3});

  // The stored texts are the ones indexed: replacing the pins forgets every word of them.
  add(indexing, {make_pin(3, {.raw_text = "three"}), make_pin(1, {.raw_text = "three"})});
  commit(indexing);
  EXPECT_EQ(keyword(indexing, "newer"), Ids{});
  EXPECT_EQ(keyword(indexing, "one"), Ids{});
  // Pin 1 had this word through "one two" and lost it with the new text; pin 2 was not replaced
  // and keeps it.
  EXPECT_EQ(keyword(indexing, "two"), Ids{2});
  EXPECT_EQ(keyword(indexing, "three"), (Ids{3, 1}));
}

// An index made from nothing can be searched at once, but it holds none of the library's pins, so
// opening marks it for a rebuild.
TEST_F(IndexTest, FreshFolderGetsAnEmptyFirstGenerationMarkedForRebuild) {
  Indexing indexing = open();
  EXPECT_EQ(indexing.current_id(), 1);
  EXPECT_TRUE(fs::is_directory(generation(1)));
  EXPECT_TRUE(indexing.need_rebuild());
  EXPECT_EQ(tuvel_test::read_file(folder() / "rebuild"), "1");
  EXPECT_EQ(keyword(indexing, "x"), Ids{});
}

// Only folders named by a positive number count: "backup" and "-5" are skipped, and so is 7, which
// is a file. Without any generation the answer is 1, the id that a fresh index starts with. The
// list of ids runs from the highest down.
TEST_F(IndexTest, CurrentIdIsTheHighestGenerationFolder) {
  EXPECT_EQ(current_index_id(folder()), 1) << "no folder";
  fs::create_directories(folder());
  EXPECT_EQ(current_index_id(folder()), 1) << "empty folder";
  for (const char* name : {"1", "3", "backup", "-5"}) fs::create_directories(folder() / name);
  write_file(folder() / "7", "");
  EXPECT_EQ(current_index_id(folder()), 3);
  EXPECT_EQ(generation_ids(folder()), (std::vector<std::int32_t>{3, 1}));
}

TEST_F(IndexTest, GenerationHeldByAnotherWriterIsAnErrorAndStaysWhole) {
  {
    Indexing holder = open();
    add(holder, {make_pin(1, {.raw_text = "Sunset"})});
    commit(holder);
    // Tried twice because a refused open must not release the holder's lock on its way out; if it
    // did, the second attempt would succeed.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto second = Indexing::open(folder());
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().kind(), error::Kind::Indexing);
      EXPECT_TRUE(second.error().text().starts_with("Indexing error: ")) << second.error().text();
    }
    // The lock also stops an open of the single generation, not only one through Indexing.
    const auto direct = Index::open(folder(), 1);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind(), error::Kind::Indexing);
    EXPECT_EQ(keyword(holder, "Sunset"), Ids{1});
  }
  // The lock file stays behind and blocks nobody; the index is still there.
  EXPECT_TRUE(fs::exists(generation(1) / WriterLock::kFileName));
  Indexing again = open();
  EXPECT_EQ(again.current_id(), 1);
  EXPECT_EQ(keyword(again, "Sunset"), Ids{1});
}

TEST_F(IndexTest, DamagedGenerationIsRecreatedEmptyAndMarked) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"not a database", std::string(4096, 'x')}, {"another schema", ""},  // filled below
  };
  for (const auto& c : cases) {
    // Also removes the mark left by the case before, so the check below can't pass on an old one.
    fs::remove_all(folder());
    // Empty content selects the second case: a valid SQLite file with a foreign table and a
    // version that the index does not know.
    if (c.content.empty()) {
      fs::create_directories(generation(1));
      // Closed at the end of this block, before the index opens the same file.
      store::Connection other = *store::Connection::open((generation(1) / "index.db").string());
      ASSERT_TRUE(other.batch("CREATE TABLE t (x); PRAGMA user_version = 9;"));
    } else {
      write_file(generation(1) / "index.db", c.content);
    }
    auto index = Index::open(folder(), 1);
    ASSERT_TRUE(index) << c.name << ": " << index.error().text();
    // A recreated generation counts as incomplete until a rebuild has filled it, so its empty
    // results are not taken for the state of the library.
    EXPECT_FALSE((*index)->is_complete()) << c.name;
    EXPECT_TRUE(has_rebuild_mark(folder())) << c.name;
    auto ids = (*index)->search(SearchTerms{{"x"}, {}});
    ASSERT_TRUE(ids) << c.name << ": " << ids.error().text();
    EXPECT_TRUE(ids->empty());
  }
}

// Damage that can be recognised leads to a new empty generation, but a database that can't be
// opened at all might still hold good data. So both ways of opening report an error, and the file
// "keep" proves that nothing was deleted.
TEST_F(IndexTest, UnreadableGenerationIsAnErrorAndIsKept) {
  fs::create_directories(generation(1) / "index.db");  // a folder where the database should be
  write_file(generation(1) / "index.db" / "keep", "k");
  const auto index = Index::open(folder(), 1);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().kind(), error::Kind::Indexing);
  const auto indexing = Indexing::open(folder());
  ASSERT_FALSE(indexing);
  EXPECT_TRUE(fs::exists(generation(1) / "index.db" / "keep"));
}

}  // namespace
}  // namespace tuvel_library::search
