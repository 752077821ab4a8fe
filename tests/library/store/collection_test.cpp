/*
 * Checks the collection record in its JSON forms and then the collection calls of the library
 * database, including what they do to the boards inside a collection. The record tests compare one
 * JSON text with one filled struct that must describe the same collection. The database tests
 * create rows through the public calls, set old time stamps or triggers with plain SQL, and then
 * look at which columns and rows a call changed.
 */
#include "library/store/collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.h"
#include "library/store/library_db.h"

namespace tuvel_library::store {
namespace {

namespace json = tuvel_base::json;
using models::Collection;
using models::Timestamp;
using testing::Rows;

// Dereferences the parse result directly, so it is meant for well-formed literals.
Timestamp collection_at(const char* text) { return *models::datetime_text::parse(text); }

// Here the ids are plain numbers, although the writer quotes them. is_local stands last, and the
// test below relies on that when it cuts the member out.
const char* const kCollectionText =
    R"({"id":5,"remote_id":55,"title":"Art","title_pinyin":"Art ","description":"d",)"
    R"("created_at":"2019-05-03 14:25:01","updated_at":"2019-05-03 14:25:02","seq":3,)"
    R"("expanded":1,"is_local":1})";

// Sets all ten fields, with 1 for expanded and is_local, so that a field lost on the way shows up
// as a difference.
Collection sample_collection() {
  Collection c;
  c.id = 5;
  c.remote_id = 55;
  c.title = "Art";
  c.title_pinyin = "Art ";
  c.description = "d";
  c.created_at = collection_at("2019-05-03 14:25:01");
  c.updated_at = collection_at("2019-05-03 14:25:02");
  c.seq = 3;
  c.expanded = 1;
  c.is_local = 1;
  return c;
}

TEST(CollectionRecord, WritesAndReadsItsJsonForms) {
  const Collection c = sample_collection();
  // As with boards, the keys are sorted by name, and id and remote_id become quoted text.
  EXPECT_EQ(json::to_text(c.to_json()),
            R"({"created_at":"2019-05-03 14:25:01","description":"d","expanded":1,"id":"5",)"
            R"("is_local":1,"remote_id":"55","seq":3,"title":"Art","title_pinyin":"Art ",)"
            R"("updated_at":"2019-05-03 14:25:02"})");
  EXPECT_EQ(Collection::from_json_text(kCollectionText).value(), c);
  EXPECT_TRUE(models::is_local(c));

  // Older writers had no is_local: it reads as 0, in the object and in the array form.
  std::string without = kCollectionText;
  // The piece to cut, comma included, is 13 characters long, so what remains is still a closed
  // object. If the piece were not found, erase would throw.
  without.erase(without.find(R"(,"is_local":1)"), 13);
  Collection expected = c;
  expected.is_local = 0;
  EXPECT_EQ(Collection::from_json_text(without).value(), expected);
  EXPECT_EQ(Collection::from_json_text(
                R"([5,55,"Art","Art ","d","2019-05-03 14:25:01","2019-05-03 14:25:02",3,1])")
                .value(),
            expected);
  // Nine values are accepted because just the last one, is_local, may be missing. Eight also lack
  // expanded, which has no fallback; the message still speaks of the full ten.
  auto eight = Collection::from_json_text(
      R"([5,55,"Art","Art ","d","2019-05-03 14:25:01","2019-05-03 14:25:02",3])");
  ASSERT_FALSE(eight);
  EXPECT_EQ(eight.error().message(),
            "invalid length 8, expected struct Collection with 10 elements");
  // The text leaves out description and is_local as well, but the error names expanded, the member
  // that must be present.
  auto no_expanded = Collection::from_json_text(R"({"id":5,"remote_id":null,"title":"a",)"
                                                R"("title_pinyin":"a ","created_at":"2019-05-03 )"
                                                R"(14:25:01","updated_at":"2019-05-03 14:25:01",)"
                                                R"("seq":1})");
  ASSERT_FALSE(no_expanded);
  EXPECT_EQ(no_expanded.error().message(), "missing field `expanded`");
}

class CollectionAccess : public testing::LibraryDb {
 protected:
  // Leaving out seq asks the database call to choose the next number. The description is an empty
  // text throughout, and a failure is recorded while the test goes on with an empty collection.
  Collection create(std::string title, std::optional<std::int32_t> seq = std::nullopt,
                    std::optional<std::int64_t> remote_id = std::nullopt) {
    auto c = db().create_collection(title, "", seq, remote_id);
    EXPECT_TRUE(c) << c.error().text();
    return c.value_or(Collection{});
  }
};

TEST_F(CollectionAccess, CreatesCollectionsInOrder) {
  testing::StatementLog log(db());
  const Collection first = create("看板");
  // Without a given seq the call first reads the highest one, then inserts, then reads the row
  // back. The read is needed because the insert does not name the time stamps, expanded and
  // is_local.
  EXPECT_EQ(log.statements(),
            (std::vector<std::string>{
                "SELECT max(`collections`.`seq`) FROM `collections` LIMIT ?",
                "INSERT INTO `collections` (`id`, `remote_id`, `title`, `title_pinyin`, "
                "`description`, `seq`) VALUES (?, ?, ?, ?, ?, ?)",
                "SELECT `collections`.`id`, `collections`.`remote_id`, `collections`.`title`, "
                "`collections`.`title_pinyin`, `collections`.`description`, "
                "`collections`.`created_at`, `collections`.`updated_at`, `collections`.`seq`, "
                "`collections`.`expanded`, `collections`.`is_local` FROM `collections` WHERE "
                "`collections`.`id` = ? LIMIT ?"}));
  // In an empty table there is no maximum, and numbering starts at 1.
  EXPECT_EQ(first.seq, 1);
  EXPECT_EQ(first.title_pinyin, "看板 kan ban");
  EXPECT_EQ(first.description, "");  // an empty text, not NULL
  EXPECT_EQ(first.expanded, 0);
  EXPECT_EQ(first.is_local, 0);
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(db().get_collection(first.id).value(), first);

  create("b", 7);
  // The next number is the maximum plus one, so after 7 comes 8, even though this is just the
  // third collection.
  EXPECT_EQ(create("c").seq, 8);
  // A given 0 is stored as it is and is not mistaken for a missing seq.
  EXPECT_EQ(create("d", 0).seq, 0);

  const Collection remote = create("e", std::nullopt, 99);
  EXPECT_EQ(db().get_collection_by_remote_id(99).value(), remote);
  // The remote id 99 is taken by "e", so this insert is refused. The count of five below covers
  // the first collection and b to e.
  auto twice = db().create_collection("f", "", std::nullopt, 99);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), error::Kind::Database);
  EXPECT_EQ(db().get_collections().value().size(), 5u);
}

TEST_F(CollectionAccess, UpdatesTheColumnsOfEachChangeset) {
  const std::int64_t id = create("Art").id;
  // The old stamp makes it visible which of the updates below write updated_at.
  exec("UPDATE collections SET updated_at = '2000-01-01 00:00:00'");
  const Timestamp old = collection_at("2000-01-01 00:00:00");
  const Timestamp t = collection_at("2021-02-03 04:05:06");

  // Neither the state nor the remote id changeset carries a time, so updated_at stays at the old
  // stamp.
  EXPECT_EQ(db().update_collection(id, models::UpdateCollectionState{1}).value(), 1u);
  EXPECT_EQ(db().update_collection(id, models::UpdateCollectionRemoteId{55}).value(), 1u);
  Collection c = *db().get_collection(id).value();
  EXPECT_EQ(c.expanded, 1);
  EXPECT_EQ(c.remote_id, 55);
  EXPECT_EQ(c.updated_at, old);
  // With no remote id given there is nothing to assign, and the update is refused before it can
  // run.
  auto empty = db().update_collection(id, models::UpdateCollectionRemoteId{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(),
            "Database error: There are no changes to save. This query cannot be built");

  EXPECT_EQ(db().update_collection(id, models::UpdateCollection{"看板", "d", 9, t}).value(), 1u);
  c = *db().get_collection(id).value();
  EXPECT_EQ(c.title, "看板");
  EXPECT_EQ(c.title_pinyin, "Art ");  // the sync's update keeps the old form
  EXPECT_EQ(c.description, "d");
  EXPECT_EQ(c.seq, 9);
  EXPECT_EQ(c.updated_at, t);

  // These two changesets each write their own columns and time. Neither of them may undo what the
  // other has stored, which the read after localize_collection confirms.
  EXPECT_EQ(db().update_collection(id, models::UpdateCollectionTitle{"B", "B ", old}).value(), 1u);
  EXPECT_EQ(db().update_collection(id, models::UpdateCollectionDescription{"e", t}).value(), 1u);
  EXPECT_EQ(db().localize_collection(id, true).value(), 1u);
  c = *db().get_collection(id).value();
  EXPECT_EQ(c.title_pinyin, "B ");
  EXPECT_EQ(c.description, "e");
  EXPECT_EQ(c.is_local, 1);

  // The single collection here has the number id, so id + 1 matches nothing and the count is 0.
  EXPECT_EQ(db().update_collection(id + 1, models::UpdateCollectionState{0}).value(), 0u);
  EXPECT_EQ(db().localize_collection(id + 1, true).value(), 0u);
}

TEST_F(CollectionAccess, DeletingACollectionReleasesItsBoards) {
  const Collection collection = create("Art");
  const Collection other = create("Other");
  // Returns the new board itself; value() throws if the insert failed, which ends the test there.
  auto board = [&](std::int64_t in, std::int32_t seq) {
    return db()
        .create_board("b", std::nullopt, 0, std::nullopt, in, std::nullopt, std::nullopt, seq,
                      std::nullopt)
        .value();
  };
  const models::Board a = board(collection.id, 4);
  const models::Board b = board(collection.id, 6);
  const models::Board kept = board(other.id, 1);
  // Old stamps on all three boards let the checks below separate the released boards from the one
  // that was left alone.
  exec("UPDATE boards SET updated_at = '2000-01-01 00:00:00'");

  EXPECT_EQ(db().get_collection_by_board_id(a.id).value(), collection);
  auto deleted = db().delete_collection(collection.id);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(*deleted, collection);
  EXPECT_EQ(db().get_collection(collection.id).value(), std::nullopt);
  // Released boards get collection_id -1, the value for no collection, and keep their
  // collection_seq of 4 and 6. Sorting by it puts a before b.
  const Rows released = rows(
      "SELECT id, collection_id, collection_seq, updated_at FROM boards "
      "WHERE collection_id = -1 ORDER BY collection_seq");
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0][0], std::to_string(a.id));
  EXPECT_EQ(released[0][2], "4");
  EXPECT_EQ(released[1][0], std::to_string(b.id));
  EXPECT_EQ(released[1][2], "6");
  // Both boards are stamped with the same new moment.
  EXPECT_EQ(released[0][3], released[1][3]);
  EXPECT_NE(released[0][3], "2000-01-01 00:00:00");
  EXPECT_EQ(db().get_uncategorized_boards().value().size(), 2u);
  // The board of the other collection keeps its place and its old stamp, so the release is limited
  // to the deleted collection.
  EXPECT_EQ(db().get_board(kept.id).value()->collection_id, other.id);
  EXPECT_EQ(value("SELECT updated_at FROM boards WHERE id = " + std::to_string(kept.id)),
            "2000-01-01 00:00:00");

  // A board in no collection, an unknown board, and a board whose collection is gone.
  EXPECT_EQ(db().get_collection_by_board_id(a.id).value(), std::nullopt);
  EXPECT_EQ(db().get_collection_by_board_id(12345).value(), std::nullopt);
  // Plain SQL points the board at a collection that does not exist. The lookup then answers with
  // no collection, just as it does for an unknown board.
  exec("UPDATE boards SET collection_id = 777 WHERE id = " + std::to_string(a.id));
  EXPECT_EQ(db().get_collection_by_board_id(a.id).value(), std::nullopt);

  // A second delete finds nothing and reports success without a collection.
  EXPECT_EQ(db().delete_collection(collection.id).value(), std::nullopt);
}

TEST_F(CollectionAccess, AFailingReleaseLeavesTheCollectionAndItsBoards) {
  const Collection collection = create("Art");
  const models::Board b = db().create_board("b", std::nullopt, 0, std::nullopt, collection.id,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt)
                              .value();
  // Releasing the boards is an UPDATE on boards, so this trigger makes that step of the delete
  // fail.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON boards BEGIN SELECT RAISE(ABORT, 'no'); END;");
  auto r = db().delete_collection(collection.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::Kind::Database);
  // Both rows must equal what was read before the call: neither the removal of the collection nor
  // a half-done release may remain.
  EXPECT_EQ(db().get_collection(collection.id).value(), collection);
  EXPECT_EQ(db().get_board(b.id).value(), b);
}

}  // namespace
}  // namespace tuvel_library::store
