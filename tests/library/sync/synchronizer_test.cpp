// The synchronizer over a real library: leaves of records by service id, tombstones, rebuilds, and
// a tree kept by single edits that matches a rebuild from scratch.
#include "library/sync/synchronizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "library/store/library_db.h"
#include "library/sync/leaves.h"
#include "library/sync/tree_helpers.h"
#include "library/util/hex.h"
#include "library/util/time.h"

namespace tuvel_library::testing {
namespace {

using sync::LeafKind;
using sync::Synchronizer;

// Tests change the library through db(), tell sync_ which object changed, then read the resulting
// tree from the database file. sync_ does not learn of a library change by itself, so an edit
// without the matching call leaves the tree as it was.
class SynchronizerTest : public LibraryDb {
 protected:
  std::string sync_path() const { return (dir_ / "database/sync.db").string(); }

  // EXPECT is used here and in pin() because a gtest ASSERT only compiles in a function returning
  // void.
  models::Board board(std::optional<std::int64_t> remote_id, std::string title = "b") {
    auto b = db().create_board(title, std::nullopt, 0, std::nullopt, std::nullopt, remote_id,
                               std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(b) << b.error().text();
    return *b;
  }
  // Only the text feeds the leaf hash of such a pin, the other hashed fields being left unset.
  // Callers need the returned record for the id the library gave it.
  models::Pin pin(std::optional<std::int64_t> remote_id, std::string text = "t") {
    models::Pin p = models::Pin::empty();
    p.id = 0;
    p.remote_id = remote_id;
    p.raw_text = std::move(text);
    p.file_name = "p.jpg";
    auto stored = db().create_pin(std::move(p));
    EXPECT_TRUE(stored) << stored.error().text();
    return *stored;
  }
  // The leaves of sync.db as id → hash, both in hexadecimal.
  Rows leaves() {
    // SQLite's hex() writes capitals while util::to_hex writes small letters, hence lower().
    // Ordering by id lets tests address a leaf by its index.
    return tree_rows("SELECT lower(hex(id)), lower(hex(hash)) FROM hash_tree_leaves ORDER BY id");
  }
  // Opens a store of its own for each query, so it sees what sync_ has written to the file and not
  // what sync_ may hold in memory.
  Rows tree_rows(const std::string& sql) {
    hashtree::store::HashTreeStore store = *hashtree::store::HashTreeStore::open(sync_path());
    return store.with_session(
        [&](hashtree::store::Session& s) { return sql_rows(s.connection(), sql); });
  }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
  // on.
  void ok(const sync::Result<void>& r) { ASSERT_TRUE(r) << r.error().text(); }

  // Initialised after the LibraryDb base, whose directory and database both arguments need.
  Synchronizer sync_{sync_path(), db()};
};

// The kind is hashed along with the service id, so board 1 and pin 1 get different leaves.
std::string hex_id(LeafKind kind, std::int64_t remote) {
  return util::to_hex(sync::hash_id(kind, remote));
}

TEST_F(SynchronizerTest, InsertsSynchronisedRecordsOnly) {
  EXPECT_EQ(Synchronizer::get_hashtree_size(), std::make_pair(3u, 32u));
  board(1, "abc");
  pin(7, "hello");
  const models::Pin local = pin(8);
  LogSpan log("tuvel_library::sync");
  ok(sync_.insert(remote_id_of(LeafKind::Board, 1)));
  ok(sync_.insert(remote_id_of(LeafKind::Pin, 7)));
  ok(sync_.insert(remote_id_of(LeafKind::Pin, 99)));  // nothing has this service id
  ok(sync_.insert(remote_id_of(LeafKind::Collection, 1)));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "DEBUG Running hash_tree_insert Board { board_id: 1 }",
                             "DEBUG Running hash_tree_insert Pin { pin_id: 7 }",
                             "DEBUG Running hash_tree_insert Pin { pin_id: 99 }",
                             "DEBUG Running hash_tree_insert Collection { collection_id: 1 }"}));
  // Rows follow the order of the hashed ids, which puts pin 7 before board 1. The pin's hash is
  // the SHA-1 of its text alone, and the literal fixes the hash of a board titled "abc". Pin 99
  // and collection 1 do not exist, so their inserts succeed without adding a row.
  const Rows both = {{hex_id(LeafKind::Pin, 7), util::to_hex(util::sha1("hello"))},
                     {hex_id(LeafKind::Board, 1), "062c648aaf68174757c50ab1aeebb61e059c1d1b"}};
  EXPECT_EQ(leaves(), both);

  // A local-only record leaves the tree as it is, an older leaf of it included.
  ok(sync_.insert(remote_id_of(LeafKind::Pin, 8)));
  // The pin got its leaf while still synchronised. Once it is local, its new text must not reach
  // the tree: the hash below is still that of "t".
  ASSERT_TRUE(db().localize_pin(local.id, true));
  exec("UPDATE pins SET raw_text = 'changed' WHERE id = " + std::to_string(local.id));
  ok(sync_.insert(remote_id_of(LeafKind::Pin, 8)));
  EXPECT_EQ(leaves().size(), 3u);
  EXPECT_EQ(leaves()[1],
            (std::vector<std::string>{hex_id(LeafKind::Pin, 8), util::to_hex(util::sha1("t"))}));

  // A new updated_at alone writes nothing: the leaf keeps its first time.
  const Rows before = tree_rows("SELECT ts FROM hash_tree_leaves ORDER BY id");
  // Moves the time of all the pins but no hashed field, so the insert finds the same hash for pin
  // 7 and has nothing to write.
  exec("UPDATE pins SET updated_at = '2030-01-01 00:00:00'");
  ok(sync_.insert(remote_id_of(LeafKind::Pin, 7)));
  EXPECT_EQ(tree_rows("SELECT ts FROM hash_tree_leaves ORDER BY id"), before);
}

TEST_F(SynchronizerTest, DeletesWithTombstonesAndRemovesWithout) {
  // A tombstone is a leaf whose hash is all zeros, written even when the object had no leaf
  // before.
  ok(sync_.delete_object(remote_id_of(LeafKind::Board, 5)));  // never inserted
  EXPECT_EQ(leaves(), (Rows{{hex_id(LeafKind::Board, 5), std::string(40, '0')}}));
  {
    // The tombstone is backdated so that a second delete rewriting its time would show, even
    // within the same second. The block closes this store before sync_ writes again.
    hashtree::store::HashTreeStore store = *hashtree::store::HashTreeStore::open(sync_path());
    store.with_session([](hashtree::store::Session& s) {
      ASSERT_TRUE(s.connection().batch("UPDATE hash_tree_leaves SET ts = '2001-02-03 04:05:06'"));
    });
  }
  ok(sync_.delete_object(remote_id_of(LeafKind::Board, 5)));
  EXPECT_EQ(tree_rows("SELECT ts FROM hash_tree_leaves"), (Rows{{"2001-02-03 04:05:06"}}));

  // Removing takes the leaf away altogether, a tombstone included.
  ok(sync_.remove(remote_id_of(LeafKind::Board, 5)));
  ok(sync_.remove(remote_id_of(LeafKind::Pin, 6)));  // no leaf: still a success
  EXPECT_EQ(leaves(), Rows{});
  // The segment of a leaf is the murmur3 hash of its id, with seed 0, modulo 1024, which is 32 ×
  // 32 for a tree of depth 3 and width 32.
  const auto segment = [](LeafKind k, std::int64_t r) {
    return std::to_string(util::murmur3_32(sync::hash_id(k, r), 0) % 1024);
  };
  // Each segment is marked once however many calls touched it: board 5 had two deletes and a
  // remove. Pin 6 marks its segment although there was no leaf to remove. The rows hold text, so
  // they are sorted as numbers to match the query; as text "1000" would come before "99".
  Rows marks = {{segment(LeafKind::Board, 5)}, {segment(LeafKind::Pin, 6)}};
  std::sort(marks.begin(), marks.end(),
            [](auto& a, auto& b) { return std::stoi(a[0]) < std::stoi(b[0]); });
  EXPECT_EQ(tree_rows("SELECT id FROM hash_tree_dirty ORDER BY id"), marks);
}

TEST_F(SynchronizerTest, RebuildsFromTheLibrary) {
  // Of the collections and boards made here only collection 40 and board 1 earn a leaf: one of
  // each has no service id, and board 2 has one but is local-only.
  auto c = db().create_collection("c", "d", 3, 40);
  ASSERT_TRUE(c);
  ASSERT_TRUE(db().create_collection("local", "", 4, std::nullopt));
  board(1);
  board(std::nullopt);
  const models::Board local_board = board(2);
  ASSERT_TRUE(db().localize_board(local_board.id, true));
  // A page and one pin more that have a leaf, among pins that have none, stored out of id order.
  std::vector<models::Pin> bulk;
  for (std::int64_t r = 1; r <= Synchronizer::kPinPage + 1; ++r) {
    models::Pin p = models::Pin::empty();
    // Ids fall as service ids rise: pin 1 gets 999999 and pin 2 gets 999998. A walk in id order
    // therefore meets the pins in the reverse of the order they are listed in.
    p.id = 1'000'000 - r;
    p.remote_id = r;
    p.raw_text = "pin " + std::to_string(r);
    p.file_name = "p.jpg";
    if (r == 7) {  // every field a leaf hashes
      p.remote_board_id = 1;
      p.link = "https://example.com/7";
      p.tags = "a|b";
    }
    bulk.push_back(std::move(p));
    // Adds two pins that must get no leaf, one without a service id and one local-only. For r =
    // 500 they have ids 2000500 and 3000500, the second with service id 600500.
    if (r % 500 == 0) {
      models::Pin unsynced = bulk.back();
      unsynced.id = 2'000'000 + r;
      unsynced.remote_id.reset();
      bulk.push_back(std::move(unsynced));
      // The last entry is now the copy without a service id, so the synchronised pin is the one
      // before it.
      models::Pin local = bulk[bulk.size() - 2];
      local.id = 3'000'000 + r;
      local.remote_id = 600'000 + r;
      local.is_local = 1;
      bulk.push_back(std::move(local));
    }
  }
  ASSERT_TRUE(db().insert_pins(std::move(bulk)));
  ok(sync_.delete_object(remote_id_of(LeafKind::Pin, 500'000)));  // a tombstone, gone after it

  // Logging starts after the setup, so the pages counted below are those the rebuild itself reads.
  StatementLog statements(db());
  ok(sync_.rebuild());
  EXPECT_TRUE(sync_.is_ready());
  std::size_t pages = 0;
  for (const std::string& sql : statements.statements()) {
    // Each page continues after the last id of the one before, and the walk ends at a page with no
    // rows.
    if (sql.find("FROM pins WHERE rowid > ?") != std::string::npos) ++pages;
  }
  EXPECT_EQ(pages, 3u);  // a full page, the one pin more, then an empty one
  const Rows stored = leaves();
  // The kPinPage + 1 synchronised pins, collection 40 and board 1 make kPinPage + 3 leaves.
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(Synchronizer::kPinPage + 3));
  std::set<std::string> ids;
  for (const auto& row : stored) ids.insert(row[0]);
  for (std::int64_t r = 1; r <= Synchronizer::kPinPage + 1; ++r) {
    EXPECT_TRUE(ids.contains(hex_id(LeafKind::Pin, r))) << r;
  }
  EXPECT_TRUE(ids.contains(hex_id(LeafKind::Collection, 40)));
  EXPECT_TRUE(ids.contains(hex_id(LeafKind::Board, 1)));
  EXPECT_FALSE(ids.contains(hex_id(LeafKind::Board, 2)));
  EXPECT_FALSE(ids.contains(hex_id(LeafKind::Pin, 500'000)));
  EXPECT_FALSE(ids.contains(hex_id(LeafKind::Pin, 600'500)));
  // A leaf read from the few fields the walk takes hashes as one of the whole pin.
  auto whole = db().get_pin_by_remote_id(7);
  ASSERT_TRUE(whole && *whole);
  const std::string seven = util::to_hex(sync::pin_leaf_hash(**whole));
  EXPECT_NE(std::find(stored.begin(), stored.end(),
                      std::vector<std::string>{hex_id(LeafKind::Pin, 7), seven}),
            stored.end());
  // A rebuild leaves no segment waiting for an update.
  EXPECT_EQ(tree_rows("SELECT count(*) FROM hash_tree_dirty"), (Rows{{"0"}}));
}

TEST_F(SynchronizerTest, AFailedRebuildStaysNotReadyUntilOneSucceeds) {
  const models::Board gone = board(1);
  board(2);
  const models::Pin broken = pin(3);
  ok(sync_.rebuild());
  ASSERT_TRUE(sync_.is_ready());

  // A time that cannot be parsed makes reading this pin fail, which breaks off the rebuild
  // partway.
  exec("UPDATE pins SET updated_at = 'garbage' WHERE id = " + std::to_string(broken.id));
  auto failed = sync_.rebuild();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), error::Kind::Database);
  EXPECT_FALSE(sync_.is_ready());
  // While the tree is not ready a comparison reports no differences, although none of the 32
  // hashes passed in is a real one.
  EXPECT_EQ(sync_.compare_bucket({0, 0}, std::vector<std::string>(32, "x")),
            std::vector<std::uint32_t>{});

  // The failed attempt had collected both boards; one is deleted before the next rebuild.
  ASSERT_TRUE(db().delete_board(gone.id, false));
  exec("UPDATE pins SET updated_at = '2020-01-01 00:00:00' WHERE id = " +
       std::to_string(broken.id));
  ok(sync_.rebuild());
  EXPECT_TRUE(sync_.is_ready());
  EXPECT_EQ(leaves().size(), 2u);
  for (const auto& row : leaves()) EXPECT_NE(row[0], hex_id(LeafKind::Board, 1));
}

// Random creates, updates, moves, localizations and deletes, each followed by the tree calls the
// change-log processing makes for it; after every 100 the tree must equal a fresh rebuild of the
// library plus the tombstones of the deleted objects.
TEST_F(SynchronizerTest, SingleEditsKeepTheTreeEqualToARebuild) {
  // Every run takes a new seed. The trace prints it on failure, so the same build can replay the
  // run with the number put in here.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Returns a reference into the vector. The vector must not be empty, as size() - 1 would wrap
  // round; the branches below check this before they pick.
  const auto pick = [&](auto& items) -> auto& {
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
  };
  const auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  // With only five letters, an edit often writes the value already there, which also tests updates
  // that leave the hash alone.
  const auto word = [&] { return std::string(1, static_cast<char>('a' + random() % 5)); };
  const auto text = [&]() -> std::optional<std::string> {
    if (chance(20)) return std::nullopt;
    return word();
  };

  // Library calls take id, the synchronizer takes remote, and the two numbers are unrelated.
  struct Item {
    std::int64_t id;
    std::int64_t remote;
  };
  std::vector<Item> collections, boards, pins;
  // Objects whose tombstones the fresh tree has to be given, since the library no longer knows
  // them. Those made local-only do not belong here.
  std::vector<std::pair<LeafKind, std::int64_t>> deleted;
  // Shared by the three kinds and never reused, so a new object cannot land on the tombstone of a
  // deleted one.
  std::int64_t next_remote = 1;

  const auto erase = [](std::vector<Item>& items, std::int64_t id) {
    std::erase_if(items, [&](const Item& i) { return i.id == id; });
  };
  // Kind 0 makes a collection or a board, kinds 1 and 2 a pin. A pin needs a board, so while there
  // are none kind 1 acts like kind 0 and kind 2 makes a collection. The first object is always a
  // collection.
  const auto create = [&](int kind) {
    const std::int64_t remote = next_remote++;
    if (kind == 0 || boards.empty()) {
      if (kind == 2 || collections.empty() || chance(50)) {
        auto c =
            db().create_collection(word(), word(), static_cast<std::int32_t>(random() % 9), remote);
        ASSERT_TRUE(c) << c.error().text();
        collections.push_back({c->id, remote});
        ok(sync_.insert(remote_id_of(LeafKind::Collection, remote)));
        return;
      }
      const models::Board b = board(remote, word());
      boards.push_back({b.id, remote});
      ok(sync_.insert(remote_id_of(LeafKind::Board, remote)));
      return;
    }
    models::Pin p = models::Pin::empty();
    p.id = 0;
    p.remote_id = remote;
    const Item& on = pick(boards);
    p.board_id = on.id;
    // The leaf hashes the board's service id, not its local one, so both must name the same board.
    p.remote_board_id = on.remote;
    p.link = text();
    p.raw_text = text();
    p.tags = text();
    p.file_name = "p.jpg";
    auto stored = db().create_pin(std::move(p));
    ASSERT_TRUE(stored) << stored.error().text();
    pins.push_back({stored->id, remote});
    ok(sync_.insert(remote_id_of(LeafKind::Pin, remote)));
  };

  int comparisons = 0;
  // Brings both trees up to date before comparing them node by node. The update has to come first,
  // because single edits only mark segments as dirty and their parent hashes would still be old. A
  // new path each time makes the fresh tree start empty.
  const auto compare = [&] {
    ok(sync_.update());
    const std::string fresh_path = (dir_ / ("fresh" + std::to_string(++comparisons))).string();
    Synchronizer fresh(fresh_path, db());
    ok(fresh.rebuild());
    for (const auto& [kind, remote] : deleted) ok(fresh.delete_object(remote_id_of(kind, remote)));
    ok(fresh.update());
    hashtree::tree::HashTree mine(3, 32, sync_path());
    hashtree::tree::HashTree theirs(3, 32, fresh_path);
    EXPECT_EQ(first_difference(all_nodes(mine), all_nodes(theirs)), "");
  };

  // Start from a rebuilt tree, as after the first import: every segment node is stored.
  for (int i = 0; i < 3; ++i) create(0);
  for (int i = 0; i < 10; ++i) create(1);
  ok(sync_.rebuild());

  for (int step = 1; step <= 1000; ++step) {
    // A roll from 0 to 99 weights the actions: 30 in 100 create, 25 edit a pin, 10 move one, and
    // so on. When a branch has nothing to work on, the roll falls through to a later one: 97 with
    // a single board deletes a collection instead.
    const int what = std::uniform_int_distribution<int>(0, 99)(random);
    if (what < 30 || pins.empty()) {
      create(what % 3);
    } else if (what < 55) {  // a pin's synchronised fields
      const Item& p = pick(pins);
      auto r = db().update_pin_basic(p.id, std::nullopt, std::nullopt, text(), text(), text());
      ASSERT_TRUE(r) << r.error().text();
      ok(sync_.insert(remote_id_of(LeafKind::Pin, p.remote)));
    } else if (what < 65 && !boards.empty()) {  // a move to another board
      const Item& p = pick(pins);
      ASSERT_TRUE(db().update_pin_board(p.id, pick(boards).id));
      ok(sync_.insert(remote_id_of(LeafKind::Pin, p.remote)));
    } else if (what < 72 && !boards.empty()) {
      const Item& b = pick(boards);
      const std::optional<std::string> description = text();
      const std::optional<std::int64_t> cover =
          chance(50) ? std::optional<std::int64_t>(pick(pins).remote) : std::nullopt;
      auto r = db().update_board_basic(b.id, word(), description, chance(50) ? 3 : 0, std::nullopt,
                                       0, cover);
      ASSERT_TRUE(r) << r.error().text();
      ok(sync_.insert(remote_id_of(LeafKind::Board, b.remote)));
    } else if (what < 77 && !collections.empty()) {
      const Item& c = pick(collections);
      ASSERT_TRUE(db().update_collection(
          c.id, models::UpdateCollectionTitle{word(), "", util::current_time()}));
      ok(sync_.insert(remote_id_of(LeafKind::Collection, c.remote)));
    } else if (what < 82) {  // made local-only: the leaf goes without a tombstone
      // The pin also leaves the list, so later steps do not insert it again, and it is not noted
      // in deleted because the fresh tree has no leaf for it either.
      const Item p = pick(pins);
      ASSERT_TRUE(db().localize_pin(p.id, true));
      ok(sync_.remove(remote_id_of(LeafKind::Pin, p.remote)));
      erase(pins, p.id);
    } else if (what < 95) {
      const Item p = pick(pins);
      ASSERT_TRUE(db().delete_pin(p.id));
      ok(sync_.delete_object(remote_id_of(LeafKind::Pin, p.remote)));
      deleted.emplace_back(LeafKind::Pin, p.remote);
      erase(pins, p.id);
    } else if (what < 98 && boards.size() > 1) {  // a board goes with its pins
      // A copy, because b.id is still needed after the board has been erased from the list.
      // Keeping one board at least lets later steps go on creating pins.
      const Item b = pick(boards);
      // The pins are read before the board is deleted, since they go with it and their service ids
      // are needed for the tombstones.
      auto on = db().get_pins(100000, std::nullopt, false);
      ASSERT_TRUE(on);
      ASSERT_TRUE(db().delete_board(b.id, false));
      ok(sync_.delete_object(remote_id_of(LeafKind::Board, b.remote)));
      deleted.emplace_back(LeafKind::Board, b.remote);
      erase(boards, b.id);
      for (const models::Pin& p : *on) {
        if (p.board_id != b.id || !p.remote_id) continue;
        // A local-only pin has already lost its leaf and left the list, so it gets no tombstone
        // and the erase below finds nothing.
        if (p.is_local != 1) {
          ok(sync_.delete_object(remote_id_of(LeafKind::Pin, *p.remote_id)));
          deleted.emplace_back(LeafKind::Pin, *p.remote_id);
        }
        erase(pins, p.id);
      }
    } else if (!collections.empty()) {
      const Item c = pick(collections);
      ASSERT_TRUE(db().delete_collection(c.id));
      ok(sync_.delete_object(remote_id_of(LeafKind::Collection, c.remote)));
      deleted.emplace_back(LeafKind::Collection, c.remote);
      erase(collections, c.id);
    }
    // As 37 does not divide 100, these updates fall at shifting distances from the comparisons:
    // steps 37 and 74, then 111, 148 and 185. Segments are thus brought up to date after varying
    // numbers of edits.
    if (step % 37 == 0) ok(sync_.update());
    if (step % 100 == 0) {
      SCOPED_TRACE("after step " + std::to_string(step));
      compare();
      // A failed ASSERT inside compare or ok does not end this test by itself, so the loop stops
      // here instead of running further steps on a broken tree.
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tuvel_library::testing
