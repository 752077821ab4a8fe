// The hash tree: leaves and dirty marks, incremental and full recomputation, readiness, the two
// comparisons, the rebuilding mode, and two trees on one file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>

#include "fakes/failing_vfs.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"
#include "library/sync/hashtree/tree.h"
#include "library/sync/tree_helpers.h"
#include "library/util/sha1.h"

namespace tuvel_library::testing {
namespace {

using tree::HashTree;
using tree::LeafItem;
using util::to_hex;

constexpr const char* kTarget = "tuvel_library::hashtree::tree";
const std::string kEmpty = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

class HashTreeTest : public ::testing::Test {
 protected:
  std::string path() const { return (dir_ / "sync.db").string(); }

  Rows rows(HashTree& t, const std::string& sql) {
    return t.store().with_session(
        [&](hashtree::store::Session& s) { return sql_rows(s.connection(), sql); });
  }
  Rows marks(HashTree& t) { return rows(t, "SELECT id FROM hash_tree_dirty ORDER BY id"); }
  void insert(HashTree& t, const tree::HashTreeLeaf& l) {
    auto r = t.insert(LeafItem(l));
    ASSERT_TRUE(r) << r.error().text();
  }
  void update(HashTree& t) {
    auto r = t.update();
    ASSERT_TRUE(r) << r.error().text();
  }

  TempDir dir_;
  HashTree tree_{3, 32, path()};
};

TEST_F(HashTreeTest, WritesOnlyChangedLeavesAndMarksTheirSegment) {
  const std::string id = ids_in_segment(5, 1)[0];
  insert(tree_, leaf(id, 'a', 100));
  EXPECT_EQ(marks(tree_), (Rows{{"5"}}));
  ASSERT_TRUE(tree_.store().clear_dirty_segments());
  insert(tree_, leaf(id, 'a', 200));  // same hash: nothing, the first time stays
  EXPECT_EQ(marks(tree_), Rows{});
  EXPECT_EQ(rows(tree_, "SELECT segment_id, ts FROM hash_tree_leaves"),
            (Rows{{"5", "1970-01-01 00:01:40"}}));
  insert(tree_, leaf(id, 'b', 300));
  EXPECT_EQ(marks(tree_), (Rows{{"5"}}));
  ASSERT_TRUE(tree_.store().clear_dirty_segments());
  // Removing a leaf that is not stored still marks its segment.
  ASSERT_TRUE(tree_.delete_leaf(ids_in_segment(7, 1)[0]));
  EXPECT_EQ(marks(tree_), (Rows{{"7"}}));
}

TEST_F(HashTreeTest, UpdatesTheNodesAboveDirtySegments) {
  ASSERT_TRUE(tree_.delete_leaf(ids_in_segment(40, 1)[0]));
  ASSERT_TRUE(tree_.delete_leaf(ids_in_segment(3, 1)[0]));
  LogSpan log(kTarget);
  update(tree_);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO Updating hashtree ...",
                             "INFO Found 2 dirty segments.",
                             "DEBUG Updating node: NodeId(2, 0, 3)",
                             "DEBUG Updating node: NodeId(2, 1, 8)",
                             "DEBUG Found dirty bucket: BucketId(2, 0)",
                             "DEBUG Updating node: NodeId(1, 0, 0)",
                             "DEBUG Found dirty bucket: BucketId(2, 1)",
                             "DEBUG Updating node: NodeId(1, 0, 1)",
                             "DEBUG Found dirty bucket: BucketId(1, 0)",
                             "DEBUG Updating node: NodeId(0, 0, 0)",
                         }));
  EXPECT_EQ(marks(tree_), Rows{});
  auto b = tree_.get_bucket({2, 0});
  ASSERT_TRUE(b);
  EXPECT_EQ(to_hex((*b)[3]), kEmpty);
  EXPECT_EQ((*b)[4], "");

  LogSpan again(kTarget);
  const auto before = all_nodes(tree_);
  update(tree_);
  EXPECT_EQ(again.lines(), (std::vector<std::string>{"INFO Updating hashtree ...",
                                                     "INFO No dirty segments, ignoring."}));
  EXPECT_EQ(all_nodes(tree_), before);
}

// An update commits without waiting for the disk (every sync of the file fails, and it still
// commits); a leaf write still waits, since the change log deletes its rows only once they are on
// disk.
TEST_F(HashTreeTest, OnlyLeafWritesWaitForTheDisk) {
  tuvel_test::FailingVfs::install();
  const std::string file = (dir_ / "tree.db").string();  // opened through the file layer
  HashTree t{3, 32, file};
  HashTree other{3, 32, file};
  const std::string id = ids_in_segment(9, 1)[0];
  insert(t, leaf(id, 'a', 100));
  tuvel_test::ScopedVfsFault no_sync(
      {.call = tuvel_test::VfsFault::Call::Sync, .file = "tree.db", .code = SQLITE_IOERR_FSYNC});
  update(t);
  EXPECT_EQ(tuvel_test::FailingVfs::failures(), 0);
  EXPECT_EQ(marks(t), Rows{});
  // Committed: the second handle on the file reads the new nodes.
  auto root = other.get_bucket({0, 0});
  ASSERT_TRUE(root);
  EXPECT_NE((*root)[0], "");
  EXPECT_EQ(all_nodes(other), all_nodes(t));
  EXPECT_FALSE(t.insert(LeafItem(leaf(id, 'b', 200))));
  EXPECT_GT(tuvel_test::FailingVfs::failures(), 0);
}

TEST_F(HashTreeTest, NodeHashesFollowTheLeaves) {
  // Two leaves of one segment, inserted out of order, and one in another bucket.
  const auto ids = ids_in_segment(33, 2);
  const std::string other = ids_in_segment(1000, 1)[0];
  insert(tree_, leaf(ids[1], 'b'));
  insert(tree_, leaf(ids[0], 'a'));
  insert(tree_, leaf(other, 'c'));
  update(tree_);

  const std::string seg33 = util::sha1(std::string(20, 'a') + std::string(20, 'b'));
  const std::string seg1000 = util::sha1(std::string(20, 'c'));
  // Bucket (2, 1) holds segments 32..63; bucket (2, 31) holds 992..1023. Untouched buckets of
  // level 2 stay empty, so bucket (1, 0) has only nodes 1 and 31.
  std::string b1, b31;
  for (int n = 0; n < 32; ++n) {
    b1 += n == 1 ? seg33 : "";
    b31 += n == 8 ? seg1000 : "";
  }
  const std::string level1 = util::sha1(util::sha1(b1) + util::sha1(b31));
  auto root = tree_.get_bucket({0, 0});
  ASSERT_TRUE(root);
  EXPECT_EQ(to_hex((*root)[0]), to_hex(level1));
  EXPECT_TRUE(std::all_of(root->begin() + 1, root->end(), [](auto& h) { return h.empty(); }));

  // The full recomputation stores every segment; the incremental nodes agree with it.
  ASSERT_TRUE(tree_.update_all());
  auto b2 = tree_.get_bucket({2, 1});
  ASSERT_TRUE(b2);
  EXPECT_EQ(to_hex((*b2)[1]), to_hex(seg33));
  EXPECT_EQ(to_hex((*b2)[0]), kEmpty);
}

TEST_F(HashTreeTest, ReadinessAndGeometry) {
  EXPECT_FALSE(tree_.is_ready());
  // A root made by updates alone covers only the leaves written since the file was new.
  insert(tree_, leaf(ids_in_segment(3, 1)[0], 'a'));
  update(tree_);
  EXPECT_FALSE(tree_.is_ready());
  EXPECT_EQ(tree_.compare_bucket({0, 0}, std::vector<std::string>(1, "x")),
            std::vector<std::uint32_t>{});
  auto unbuilt = tree_.compare_segment(3, {});
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error().text(), "Sync error: Hashtree not ready");
  ASSERT_TRUE(tree_.update_all());
  EXPECT_TRUE(tree_.is_ready());
  ASSERT_TRUE(tree_.clear());
  update(tree_);
  EXPECT_FALSE(tree_.is_ready());  // a clear takes the completed rebuild with it
  ASSERT_TRUE(tree_.update_all());
  EXPECT_TRUE(tree_.is_ready());
  tree_.rebuild();
  EXPECT_FALSE(tree_.is_ready());
  ASSERT_TRUE(tree_.update_all());
  EXPECT_TRUE(tree_.is_ready());

  const std::pair<tree::BucketId, const char*> bad[] = {
      {{3, 0}, "Sync error: Level 3 out of range: must be below level (3)"},
      {{2, 32}, "Sync error: Bucket 32 out of range: must be below width (32)"},
  };
  for (const auto& [id, text] : bad) {
    auto b = tree_.get_bucket(id);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text(), text);
  }
  auto s = tree_.compare_segment(1024, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(),
            "Sync error: Segment 1024 out of range: must be below segments (1024)");
}

TEST_F(HashTreeTest, ComparesBuckets) {
  {
    LogSpan log(kTarget);
    auto r = tree_.compare_bucket({0, 0}, std::vector<std::string>(32, "x"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEBUG Comparing bucket: 0, 0",
                                                     "INFO Hashtree not ready, ignoring sync"}));
  }
  ASSERT_TRUE(tree_.update_all());
  auto local = tree_.get_bucket({2, 0});
  ASSERT_TRUE(local);
  std::vector<std::string> remote = *local;
  remote[4] = std::string(20, '\x01');
  remote[31] = "";
  EXPECT_EQ(tree_.compare_bucket({2, 0}, remote), (std::vector<std::uint32_t>{4, 31}));
  remote.resize(5);
  EXPECT_EQ(tree_.compare_bucket({2, 0}, remote), (std::vector<std::uint32_t>{4}));

  auto longer = tree_.compare_bucket({2, 0}, std::vector<std::string>(33));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().text(),
            "Sync error: Comparing different bucket: id: BucketId(2, 0), this.len = 32, "
            "bucket.len = 33");

  tree_.rebuild();
  LogSpan log(kTarget);
  EXPECT_EQ(tree_.compare_bucket({2, 0}, remote), std::vector<std::uint32_t>{});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEBUG Comparing bucket: 2, 0",
                                                   "INFO Rebuilding hashtree, ignoring sync"}));
}

TEST_F(HashTreeTest, ComparesSegments) {
  ASSERT_TRUE(tree_.update_all());
  const auto ids = ids_in_segment(77, 11);
  const char tomb = '\0';
  // Local leaves, then the server's, by id index.
  const std::tuple<int, char, std::int64_t> local[] = {
      {0, 'a', 10}, {1, 'a', 20}, {2, tomb, 20}, {3, 'a', 10},
      {4, 'a', 10}, {7, 'a', 10}, {8, tomb, 10}, {9, 'a', 10},
  };
  const std::tuple<int, char, std::int64_t> remote[] = {
      {0, 'a', 99},   // same hash: nothing
      {1, 'b', 10},   // local later: post
      {2, 'b', 10},   // local deletion later: delete there
      {3, 'b', 10},   // same time: get
      {4, tomb, 50},  // deleted there later: local
      {5, tomb, 30},  // a deletion we did not know: stored
      {6, 'c', 30},   // only there: get
      {9, 'a', 10},   // same hash: nothing ...
      {9, 'z', 10},   // ... and a second listing counts as unknown here
      {
          10,
          'q',
          5,
      },  // only there: get
  };
  for (const auto& [i, fill, ts] : local) insert(tree_, leaf(ids[i], fill, ts));
  ASSERT_TRUE(tree_.store().clear_dirty_segments());
  std::vector<tree::HashTreeLeaf> sent;
  for (const auto& [i, fill, ts] : remote) sent.push_back(leaf(ids[i], fill, ts));
  sent.push_back(leaf("short", 'x'));

  auto diff = tree_.compare_segment(77, sent);
  ASSERT_TRUE(diff) << diff.error().text();
  EXPECT_EQ(diff->posts, (std::vector<std::string>{ids[1]}));
  EXPECT_EQ(diff->gets, (std::vector<std::string>{ids[3], ids[6], ids[9], ids[10]}));
  EXPECT_EQ(diff->deletes, (std::vector<std::string>{ids[2]}));
  EXPECT_EQ(diff->locals, (std::vector<std::string>{ids[4], ids[7]}));
  // The server's tombstone is kept with the server's time; ours that it lacks is gone.
  auto stored = tree_.store().load_leaf(ids[5]);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->ts, at(30));
  EXPECT_TRUE(tree::is_tombstone((*stored)->hash));
  auto gone = tree_.store().load_leaf(ids[8]);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_EQ(marks(tree_), (Rows{{"77"}}));
}

TEST_F(HashTreeTest, RebuildingCollectsLeavesAndWritesNoMarks) {
  insert(tree_, leaf(ids_in_segment(1, 1)[0], 'a'));
  ASSERT_TRUE(tree_.clear());
  EXPECT_EQ(rows(tree_, "SELECT count(*) FROM hash_tree_leaves"), (Rows{{"0"}}));
  EXPECT_EQ(marks(tree_), Rows{});

  tree_.rebuild();
  constexpr std::size_t kBatch = HashTree::kLeafBatch;
  // Backwards: a batch is written in id order whatever order it came in.
  const auto id_of = [](std::size_t i) {
    return sync::hash_id(sync::LeafKind::Pin, static_cast<std::int64_t>(kBatch + 1 - i));
  };
  for (std::size_t i = 0; i + 1 < kBatch; ++i) insert(tree_, leaf(id_of(i), 'a'));
  EXPECT_EQ(rows(tree_, "SELECT count(*) FROM hash_tree_leaves"), (Rows{{"0"}}));
  insert(tree_, leaf(id_of(kBatch - 1), 'a'));
  EXPECT_EQ(rows(tree_, "SELECT count(*) FROM hash_tree_leaves"),
            (Rows{{std::to_string(kBatch)}}));
  // Its rows follow the order of their ids.
  EXPECT_EQ(rows(tree_, "SELECT count(*) FROM hash_tree_leaves a JOIN hash_tree_leaves b "
                        "ON b.rowid = a.rowid + 1 WHERE b.id < a.id"),
            (Rows{{"0"}}));
  insert(tree_, leaf(id_of(kBatch), 'a'));
  EXPECT_EQ(marks(tree_), Rows{});
  ASSERT_TRUE(tree_.update_all());
  EXPECT_FALSE(tree_.rebuilding());
  EXPECT_EQ(rows(tree_, "SELECT count(*) FROM hash_tree_leaves"),
            (Rows{{std::to_string(kBatch + 1)}}));
  EXPECT_EQ(rows(tree_, "SELECT count(*) FROM hash_tree_nodes"), (Rows{{"1057"}}));
}

TEST_F(HashTreeTest, ARebuildDropsWhatAnUnfinishedOneCollected) {
  const std::string stale = ids_in_segment(2, 1)[0];
  const std::string fresh = ids_in_segment(3, 1)[0];
  ASSERT_TRUE(tree_.clear());
  tree_.rebuild();
  insert(tree_, leaf(stale, 'a'));  // the rebuild fails before its end
  ASSERT_TRUE(tree_.clear());
  tree_.rebuild();
  insert(tree_, leaf(fresh, 'b'));
  ASSERT_TRUE(tree_.update_all());
  EXPECT_EQ(rows(tree_, "SELECT lower(hex(id)) FROM hash_tree_leaves"), (Rows{{to_hex(fresh)}}));
}

TEST_F(HashTreeTest, SeesWhatAnotherProcessChanged) {
  HashTree other(3, 32, path());
  ASSERT_TRUE(tree_.update_all());
  insert(tree_, leaf(ids_in_segment(40, 1)[0], 'a'));
  update(tree_);
  ASSERT_TRUE(tree_.is_ready());
  // The other side changes a segment under the same buckets.
  insert(other, leaf(ids_in_segment(41, 1)[0], 'b'));
  update(other);
  auto root = other.get_bucket({0, 0});
  ASSERT_TRUE(root);
  EXPECT_EQ(tree_.compare_bucket({0, 0}, *root), std::vector<std::uint32_t>{});
  // An update here builds on the other side's nodes.
  insert(tree_, leaf(ids_in_segment(42, 1)[0], 'c'));
  update(tree_);
  const auto incremental = all_nodes(tree_);
  HashTree check(3, 32, path());
  ASSERT_TRUE(check.update_all());
  const auto full = all_nodes(check);
  // update_all also stores the untouched segments: compare the nodes both have.
  ASSERT_EQ(incremental.size(), full.size());
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    if (!incremental[i].empty()) {
      EXPECT_EQ(incremental[i], full[i]) << i;
    }
  }
  auto a = tree_.get_bucket({2, 1});
  ASSERT_TRUE(a);
  EXPECT_EQ(to_hex((*a)[9]), to_hex(util::sha1(std::string(20, 'b'))));
}

// Calls `hook` as statements start on the tree's connection.
class StatementHook {
 public:
  StatementHook(HashTree& t, std::function<void(std::string_view)> hook)
      : tree_(t), hook_(std::move(hook)) {
    tree_.store().with_session([&](hashtree::store::Session& s) {
      sqlite3_trace_v2(s.connection().handle(), SQLITE_TRACE_STMT, &StatementHook::call, this);
    });
  }
  ~StatementHook() {
    tree_.store().with_session([](hashtree::store::Session& s) {
      sqlite3_trace_v2(s.connection().handle(), 0, nullptr, nullptr);
    });
  }

 private:
  static int call(unsigned, void* self, void* stmt, void*) {
    static_cast<StatementHook*>(self)->hook_(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  HashTree& tree_;
  std::function<void(std::string_view)> hook_;
};

TEST_F(HashTreeTest, MarksWrittenDuringAnUpdateSurviveIt) {
  HashTree other(3, 32, path());
  const auto first = ids_in_segment(10, 2);
  insert(tree_, leaf(first[0], 'a'));
  insert(tree_, leaf(ids_in_segment(20, 1)[0], 'b'));
  // Once segment 10 has been hashed, the other connection writes a leaf into it.
  int segment_reads = 0;
  std::future<tree::Result<void>> write;
  {
    StatementHook hook(tree_, [&](std::string_view sql) {
      if (sql.find("`hash_tree_leaves`.`segment_id` = ?") == std::string_view::npos) return;
      if (++segment_reads != 2) return;
      write = std::async(std::launch::async,
                         [&] { return other.insert(LeafItem(leaf(first[1], 'c'))); });
      write.wait_for(std::chrono::milliseconds(300));
    });
    update(tree_);
  }
  ASSERT_TRUE(write.valid());
  auto written = write.get();
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(marks(tree_), (Rows{{"10"}}));
  update(tree_);
  auto b = tree_.get_bucket({2, 0});
  ASSERT_TRUE(b);
  EXPECT_EQ(to_hex((*b)[10]), to_hex(util::sha1(std::string(20, 'a') + std::string(20, 'c'))));
}

}  // namespace
}  // namespace tuvel_library::testing
