/*
 * Follows an index through its rebuilds. While a rebuild is open, writes go to the new generation
 * and searches read the old one; the switch commits the new one, makes it current and removes the
 * old folder. Rebuilds are broken off in three ways: by closing the index before the switch, by
 * killing a child process and by a commit that can't grow its file. After each, the old generation
 * must still serve and the rebuild mark must stay. Other tests compare the stored rows of a
 * rebuilt generation with those of an index written directly.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/search/index_fixture.h"
#include "library/search/index_folder.h"
#include "library/search/index_jobs.h"
#include "library/search/indexing.h"
#include "library/store/database.h"

namespace tuvel_library::search {
namespace {

namespace fs = std::filesystem;
using testing::Ids;
using testing::IndexTest;
using testing::make_pin;

// A sorted set of bare names, so a comparison does not depend on the order in which the folder is
// read.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class RebuildTest : public IndexTest {
 protected:
  // A folder whose current generation 2 is complete, holds pin 1 ("old") and has no marker.
  void make_old_generation() {
    // Generation 1 of a fresh folder is incomplete, so the helper rebuilds into 2. The new
    // generation starts empty, which is why the pin is written again. The Indexing is destroyed on
    // return, which frees the lock for the test's own open.
    Indexing indexing = open();
    add(indexing, {make_pin(1, {.raw_text = "old"})});
    ASSERT_TRUE(indexing.rebuild());
    add(indexing, {make_pin(1, {.raw_text = "old"})});
    ASSERT_TRUE(indexing.switch_generation());
    ASSERT_EQ(indexing.current_id(), 2);
    ASSERT_FALSE(indexing.need_rebuild());
  }

  // After an interrupted rebuild: generation 2 serves, the half-built 3 is gone, the marker stays.
  void expect_old_generation_serves(const Indexing& indexing) {
    EXPECT_EQ(indexing.current_id(), 2);
    EXPECT_EQ(keyword(indexing, "old"), Ids{1});
    EXPECT_EQ(keyword(indexing, "new"), Ids{});
    EXPECT_FALSE(fs::exists(generation(3)));
    EXPECT_TRUE(indexing.need_rebuild()) << "the marker of the unfinished rebuild stays";
  }

  // The database file of a new index folder beside the test's, the pins written straight into its
  // first generation and committed.
  fs::path indexed_directly(const std::vector<models::Pin>& pins) {
    const fs::path direct_folder = dir_ / "direct";
    auto direct = Indexing::open(direct_folder);
    // Not an ASSERT, because the function returns a value; the check below keeps a failed open
    // from being used.
    EXPECT_TRUE(direct);
    if (direct) {
      add(*direct, pins);
      commit(*direct);
    }
    // The Indexing is closed by the time the caller has this path, so the file can be read by
    // another connection.
    return direct_folder / "1" / "index.db";
  }

  // Reports a failure as nullopt and leaves the reaction to the caller, as one caller runs in a
  // death-test child that ends through check.
  std::optional<store::Database> library(const std::vector<models::Pin>& pins) {
    auto db = store::Database::open((dir_ / "database" / "tuvel.db").string(), false,
                                    {.key_dir = dir_ / "config"});
    if (!db) return std::nullopt;
    if (!db->insert_pins(pins)) return std::nullopt;
    return std::move(*db);
  }
};

TEST_F(RebuildTest, WritesGoToTheRebuildUntilTheSwitchMakesItCurrent) {
  Indexing indexing = open();
  add(indexing, {make_pin(1, {.raw_text = "old"})});
  commit(indexing);

  ASSERT_TRUE(indexing.rebuild());
  ASSERT_TRUE(indexing.rebuild()) << "a second call keeps the open rebuild";
  EXPECT_EQ(indexing.rebuilding_id(), 2);
  // The mark lies beside the generation folders as a file named "rebuild".
  EXPECT_EQ(entries(folder()), (std::set<std::string>{"1", "2", "rebuild"}));

  add(indexing, {make_pin(2, {.raw_text = "new"})});
  commit(indexing);
  add(indexing, {make_pin(3, {.raw_text = "new"})});  // not committed before the switch
  EXPECT_EQ(keyword(indexing, "old"), Ids{1}) << "searches read the current generation";
  EXPECT_EQ(keyword(indexing, "new"), Ids{});

  ASSERT_TRUE(indexing.switch_generation());
  EXPECT_EQ(indexing.current_id(), 2);
  EXPECT_EQ(indexing.rebuilding_id(), 0);
  EXPECT_EQ(keyword(indexing, "new"), (Ids{3, 2})) << "the switch commits the rebuild first";
  // The switch copies nothing from the old generation: pin 1 was not written again, so it is gone.
  EXPECT_EQ(keyword(indexing, "old"), Ids{});
  EXPECT_EQ(entries(folder()), (std::set<std::string>{"2"}));
  EXPECT_FALSE(indexing.need_rebuild());

  ASSERT_TRUE(indexing.switch_generation()) << "no rebuild: nothing to do";
  EXPECT_EQ(indexing.current_id(), 2);
  add(indexing, {make_pin(4, {.raw_text = "new"})});
  commit(indexing);
  EXPECT_EQ(keyword(indexing, "new"), (Ids{4, 3, 2}));
}

// Generation 3 has committed pins and the higher id, yet it must not be served. Only the switch
// makes a generation complete, so opening goes back to 2 and removes the folder of 3.
TEST_F(RebuildTest, OpenServesTheNewestCompleteGenerationAndRemovesHalfBuiltOnes) {
  make_old_generation();
  {
    Indexing indexing = open();
    ASSERT_TRUE(indexing.rebuild());
    add(indexing, {make_pin(2, {.raw_text = "new"})});
    commit(indexing);  // committed, but the rebuild never switched
  }
  ASSERT_TRUE(fs::exists(generation(3)));
  Indexing indexing = open();
  expect_old_generation_serves(indexing);
  ASSERT_TRUE(indexing.rebuild());
  // The id is free again because the half-built folder was removed.
  EXPECT_EQ(indexing.rebuilding_id(), 3);
}

TEST_F(RebuildTest, KilledDuringARebuildTheOldGenerationServesAndTheRebuildRunsAgain) {
  make_old_generation();
  // The child writes one byte to this pipe when it has reached the state in which it is to be
  // killed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test framework. It leaves with _exit, which runs no
  // destructors, so it can't remove the temporary folder that the parent still uses. The codes 2
  // to 5 tell which step failed.
  if (child == 0) {
    ::close(ready[0]);
    auto indexing = Indexing::open(folder());
    if (!indexing || !indexing->rebuild()) ::_exit(2);
    const std::vector<models::Pin> pins = {make_pin(2, {.raw_text = "new"})};
    if (!indexing->index_pins(pins) || !indexing->commit()) ::_exit(3);
    if (!indexing->index_pins(pins)) ::_exit(4);  // and a write on top, never committed
    if (::write(ready[1], "r", 1) != 1) ::_exit(5);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own writing end, so if the child ends early, read returns 0 instead
  // of waiting forever, and the status is reported below.
  const bool got = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  // Waiting for the child's end comes before the next open, because a living child would still
  // hold the lock on the index folder.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(got) << "the child ended with " << status;
  // The child was ended by the signal and did not leave by itself, so none of its cleanup ran.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(generation(3)));

  Indexing indexing = open();
  expect_old_generation_serves(indexing);

  // The library holds only pin 2, so the finished rebuild must find "new" and no longer "old".
  auto db = library({make_pin(2, {.raw_text = "new"})});
  ASSERT_TRUE(db);
  const auto outcome = index_jobs::index_rebuild(indexing, *db, [](const auto&) {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(*outcome, jobs::JobOutcome{jobs::JobOutcome::Done{}});
  EXPECT_EQ(indexing.current_id(), 3);
  EXPECT_EQ(keyword(indexing, "new"), Ids{2});
  EXPECT_EQ(keyword(indexing, "old"), Ids{});
  EXPECT_FALSE(indexing.need_rebuild());
}

// Every row of a generation's tables but the FTS5 ones, in order, as text.
std::vector<std::string> stored_rows(const fs::path& file) {
  auto conn = store::Connection::open(file.string(), false);
  EXPECT_TRUE(conn);
  std::vector<std::string> out;
  // Each row begins with its table's name, and each query sorts by its key, so two files give
  // equal lists if they store the same rows, in whatever order these were written.
  for (const char* sql :
       {"SELECT 'docs|' || id || '|' || tier || '|' || text || '|' || tags || '|' || colors "
        "|| '|' || places FROM docs ORDER BY id",
        "SELECT 'tags|' || term || '|' || id FROM tags ORDER BY term, id",
        "SELECT 'colors|' || term || '|' || id FROM colors ORDER BY term, id",
        "SELECT 'places|' || term || '|' || id FROM places ORDER BY term, id"}) {
    auto rows =
        conn->query(store::raw_sql(sql), [](store::Row& r) { return r.next<std::string>(); });
    EXPECT_TRUE(rows) << rows.error().text();
    if (rows) out.insert(out.end(), rows->begin(), rows->end());
  }
  return out;
}

// The rebuild takes a longer way to the same end: two batches with a commit between them, an edit
// of pin 2 and the deletion of pin 4. The direct index gets only the final pins. Equal rows show
// that nothing of the replaced or deleted documents stays behind.
TEST_F(RebuildTest, ARebuiltGenerationStoresWhatDirectWritesStore) {
  // Tags (one named twice), colours (one of weight 0), a board, no board, local, private.
  const std::vector<models::Pin> pins = {
      make_pin(1, {.raw_text = "a", .tags = "cat|dog|cat", .palette = "4294901770,16711680"}),
      make_pin(2, {.tags = "dog", .board_id = 7, .palette = "65535,3355443"}),
      make_pin(3, {.raw_text = "c", .is_local = 1, .is_private = 1}),
      make_pin(4, {.tags = "bird", .board_id = 7}),
  };
  const models::Pin edited = make_pin(2, {.tags = "fox", .board_id = 8, .palette = "4278190090"});
  const std::vector<models::Pin> final_pins = {pins[0], edited, pins[2]};

  const fs::path direct = indexed_directly(final_pins);
  {
    Indexing indexing = open();
    ASSERT_TRUE(indexing.rebuild());
    add(indexing, {pins[0], pins[1]});
    commit(indexing);  // a page commit in the middle of the rebuild
    add(indexing, {pins[2], pins[3]});
    ASSERT_TRUE(indexing.index_pin(edited));  // edits that reach the rebuild before its switch
    ASSERT_TRUE(indexing.delete_pin(4));
    ASSERT_TRUE(indexing.switch_generation());
    EXPECT_EQ(search(indexing, store::Query::builder().tag("fox").build()), Ids{2});
    EXPECT_EQ(search(indexing, store::Query::builder().tag("dog").build()), Ids{1});
    EXPECT_EQ(search(indexing, store::Query::builder().tag("bird").build()), Ids{});
  }
  const auto rebuilt = stored_rows(generation(2) / "index.db");
  // Three pins; the tags cat, dog and fox; one colour each for pins 1 and 2, as weight 0 gives
  // none; and five places: uncategorized for pins 1 and 3, board 8 for pin 2, local and private
  // for pin 3.
  EXPECT_EQ(rebuilt.size(), 3u + 3u + 2u + 5u) << "docs, tags, colours, places";
  EXPECT_EQ(rebuilt, stored_rows(direct));

  // Written again after the switch, the generation keeps its terms in step at once.
  Indexing again = open();
  // After the switch, new terms must reach the current generation with an ordinary commit, without
  // another rebuild.
  add(again, {make_pin(5, {.tags = "owl"})});
  commit(again);
  EXPECT_EQ(search(again, store::Query::builder().tag("owl").build()), Ids{5});
}

TEST_F(RebuildTest, ARebuiltGenerationKeepsEveryTermOfPinsFarApart) {
  // Ids far apart and on both sides of zero, terms shared by several pins, terms whose JSON text
  // needs escapes, and an exact term that only one pin has.
  const std::vector<std::int64_t> ids = {std::numeric_limits<std::int64_t>::min(),
                                         -(std::int64_t{1} << 40),
                                         -3,
                                         1,
                                         2,
                                         130,
                                         70'000,
                                         std::int64_t{1} << 40,
                                         std::numeric_limits<std::int64_t>::max()};
  std::vector<models::Pin> pins;
  Ids all;
  Ids odd;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string tags = "shared|t" + std::to_string(i);
    // Four of the nine pins get these tags. The quote, the backslash and the tab are the
    // characters that JSON has to escape.
    if (i % 2 == 1) tags += "|quote\"back\\slash|中文\ttab";
    pins.push_back(make_pin(
        ids[i], {.raw_text = "word",
                 .tags = tags,
                 .board_id = i % 3 == 0 ? std::optional<std::int64_t>() : std::optional(ids[i]),
                 .palette = std::to_string(0xff000001u + static_cast<std::uint32_t>(i) * 0x1f00)}));
    // The ids rise, so inserting at the front builds the expected order, highest id first. A
    // search by tag alone keeps that order even though every second pin has a longer text; length
    // counts only with a keyword.
    all.insert(all.begin(), ids[i]);
    if (i % 2 == 1) odd.insert(odd.begin(), ids[i]);
  }

  const fs::path direct = indexed_directly(pins);
  Indexing indexing = open();
  ASSERT_TRUE(indexing.rebuild());
  const std::size_t half = pins.size() / 2;
  // The upper five pins are written and committed before the lower four, so a term shared by all
  // of them gets its ids out of order and across a commit.
  add(indexing, {pins.begin() + static_cast<std::ptrdiff_t>(half), pins.end()});
  commit(indexing);
  add(indexing, {pins.begin(), pins.begin() + static_cast<std::ptrdiff_t>(half)});
  ASSERT_TRUE(indexing.switch_generation());

  EXPECT_EQ(stored_rows(generation(2) / "index.db"), stored_rows(direct));
  EXPECT_EQ(search(indexing, store::Query::builder().tag("shared").build()), all);
  EXPECT_EQ(search(indexing, store::Query::builder().tag("quote\"back\\slash").build()), odd);
  EXPECT_EQ(search(indexing, store::Query::builder().tag("中文\ttab").build()), odd);
  EXPECT_EQ(search(indexing, store::Query::builder().tag("t0").build()), Ids{ids[0]});
  // Each board here belongs to a single pin, and this one has a negative id, which must work as a
  // term too.
  EXPECT_EQ(search(indexing, store::Query::builder().board(ids[1]).build()), Ids{ids[1]});
  EXPECT_EQ(search(indexing, store::Query::builder().board(ids[1]).keyword("word").build()),
            Ids{ids[1]});
}

TEST_F(RebuildTest, AGenerationOfTheEarlierTokenizerServesUntilItIsRebuiltOnce) {
  {
    // The words the earlier tokenizer cut from "iPhone手机壳": the 手 after the run was lost.
    Indexing indexing = open();
    add(indexing, {make_pin(1, {.raw_text = "iPhone 机壳"})});
    commit(indexing);
  }
  {
    // The Indexing above is closed, so this connection can change the file. The lower version is
    // what makes the next open treat the generation as one of the earlier tokenizer.
    auto earlier = store::Connection::open((generation(1) / "index.db").string());
    ASSERT_TRUE(earlier);
    ASSERT_TRUE(earlier->batch("PRAGMA user_version = 1;"));
  }
  fs::remove(folder() / "rebuild");  // as the earlier build left it after its own rebuild
  // The library has the full texts, from which the rebuild can win back the lost 手.
  auto db =
      library({make_pin(1, {.raw_text = "iPhone手机壳"}), make_pin(2, {.raw_text = "ab中cd"})});
  ASSERT_TRUE(db);
  {
    // Unlike an unknown schema, which is replaced by an empty generation, this older version is
    // still good enough to search, so it is kept until the rebuild has switched.
    Indexing indexing = open();
    EXPECT_EQ(indexing.current_id(), 1);
    EXPECT_EQ(indexing.rebuilding_id(), 2) << "the rebuild generation is opened at once";
    EXPECT_TRUE(indexing.need_rebuild()) << "the start-up maintenance schedules the rebuild";
    EXPECT_EQ(keyword(indexing, "机壳"), Ids{1}) << "the old generation serves meanwhile";
    EXPECT_EQ(keyword(indexing, "手机"), Ids{});
    // Pin 2 is written by hand first and then again by the job, which must not give it two
    // results.
    add(indexing, {make_pin(2, {.raw_text = "ab中cd"})});
    commit(indexing);
    EXPECT_EQ(keyword(indexing, "中"), Ids{}) << "writes go to the rebuild only";

    const auto outcome = index_jobs::index_rebuild(indexing, *db, [](const auto&) {});
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(indexing.current_id(), 2);
    // Found now because the text was cut anew from the library, not copied from the old
    // generation.
    EXPECT_EQ(keyword(indexing, "手机"), Ids{1});
    EXPECT_EQ(keyword(indexing, "中"), Ids{2});
    EXPECT_FALSE(indexing.need_rebuild());
    EXPECT_EQ(entries(folder()), (std::set<std::string>{"2"}));
  }
  // The new generation must carry the current version; otherwise every open would start a rebuild
  // again.
  Indexing again = open();
  EXPECT_EQ(again.current_id(), 2);
  EXPECT_EQ(again.rebuilding_id(), 0) << "a rebuilt generation is not rebuilt again";
  EXPECT_FALSE(again.need_rebuild());
  EXPECT_EQ(keyword(again, "手机"), Ids{1});
}

// Ends the death-test child with a message when a check fails.
void check(bool ok, const char* what) {
  if (ok) return;
  // gtest shows the child's stderr when a death test fails, so this names the step that went
  // wrong.
  std::fprintf(stderr, "check failed: %s\n", what);
  ::_exit(1);
}

// The old generation may be removed only after the new one is committed. In the other order a full
// disk at this moment would leave no index at all.
TEST_F(RebuildTest, FailedCommitAtTheSwitchKeepsTheOldGeneration) {
  make_old_generation();
  // Needs a child process, as the size limit and the ignored signal hold for a whole process. With
  // SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the child.
  // Library and rebuild generation are opened before the limit, so it strikes in the job itself.
  // Only the soft limit is lowered, which may be raised again; the second run then goes on in
  // generation 3 and switches.
  EXPECT_EXIT(
      {
        auto db = library({make_pin(2, {.raw_text = "new"}), make_pin(3, {.raw_text = "new"})});
        check(db.has_value(), "library");
        auto indexing = Indexing::open(folder());
        check(indexing.has_value(), "open");
        const index_jobs::ScheduleCommit none = [](const auto&) {};
        check(indexing->rebuild().has_value(), "rebuild generation");

        // No file may grow: the rebuild's writes stay in its transaction until the commit.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit saved = limit;
        limit.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto failed = index_jobs::index_rebuild(*indexing, *db, none);
        ::setrlimit(RLIMIT_FSIZE, &saved);

        check(!failed, "the rebuild reports the failed commit");
        check(failed.error().kind() == error::Kind::Indexing, "an indexing error");
        check(indexing->current_id() == 2, "the old generation stays current");
        check(indexing->rebuilding_id() == 3, "the rebuild stays open");
        check(indexing->search(store::Query::builder().keyword("old").build()) == Ids{1},
              "the old generation serves");
        check(fs::exists(generation(2) / "index.db"), "the old generation is kept");
        check(indexing->need_rebuild(), "the marker is kept");

        const auto again = index_jobs::index_rebuild(*indexing, *db, none);
        check(again && *again == jobs::JobOutcome{jobs::JobOutcome::Done{}},
              "the next run switches");
        check(indexing->current_id() == 3, "the rebuilt generation is current");
        check(indexing->search(store::Query::builder().keyword("new").build()) == (Ids{3, 2}),
              "the rebuilt generation serves");
        check(!fs::exists(generation(2)) && !indexing->need_rebuild(), "the old one is gone");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tuvel_library::search
