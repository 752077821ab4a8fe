// The hash-tree jobs over a real library and tree, with a fake websocket channel.
#include "library/sync/jobs/hashtree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "library/jobs/fake_channel.h"
#include "library/store/library_db.h"
#include "library/sync/tree_helpers.h"

namespace tuvel_library::testing {
namespace {

using jobs::JobOutcome;
using sync::LeafKind;

// The handle as the library will give it: its database, synchronizer and channel.
class FakeContext : public jobs::hashtree::TreeJobContext {
 public:
  // The base gets the database alone, and the overrides below supply the rest. The synchronizer
  // and the channel are kept by reference, so both must outlive this context.
  FakeContext(store::Database db, const sync::Synchronizer& sync, const FakeChannel& channel)
      : TreeJobContext(Handles{.db = std::move(db)}), sync_(sync), channel_(channel) {}
  const sync::Synchronizer& synchronizer() const override { return sync_; }
  const jobs::hashtree::ServerChannel& ws_client() const override { return channel_; }
  bool is_syncing() const override { return syncing; }
  // Counts the request without queuing anything. The method is const, hence the mutable counter.
  std::expected<void, error::Error> schedule_repair() const override {
    ++scheduled;
    return {};
  }

  bool syncing = false;
  mutable int scheduled = 0;

 private:
  const sync::Synchronizer& sync_;
  const FakeChannel& channel_;
};

class HashTreeJobsTest : public LibraryDb {
 protected:
  // Key 1 is the list the repair job reads, and `type` is the number of the leaf kind. A failed
  // assertion here ends this helper, not the calling test.
  void note(std::int64_t obj_id, std::int16_t type, std::int16_t key = 1) {
    ASSERT_TRUE(db_->insert_id_cache(key, obj_id, type));
  }
  // Opens the tree file a second time, beside `sync_`, and so counts what has been written to it.
  // An error and a missing row both come back as 0.
  std::size_t leaf_count() {
    auto n = hashtree::store::HashTreeStore::open((dir_ / "sync.db").string())
                 ->with_session([](hashtree::store::Session& s) {
                   return s.connection().query_first(
                       store::raw_sql("SELECT count(*) FROM hash_tree_leaves"),
                       [](store::Row& r) { return r.next<std::int64_t>(); });
                 });
    return n && *n ? static_cast<std::size_t>(**n) : 0;
  }

  // The order of these members matters: `ctx_` keeps references to `sync_` and `channel_`, and the
  // two aliases after it refer into `ctx_`, so each must be declared after what it refers to.
  sync::Synchronizer sync_{(dir_ / "sync.db").string(), *db_};
  FakeChannel channel_;
  FakeContext ctx_{*db_, sync_, channel_};
  bool& syncing_ = ctx_.syncing;
  int& scheduled_ = ctx_.scheduled;
};

const JobOutcome kDone{JobOutcome::Done{}};

TEST_F(HashTreeJobsTest, TreeJobsRunTheSynchronizer) {
  auto b = db_->create_board("abc", std::nullopt, 0, std::nullopt, std::nullopt, 1, std::nullopt,
                             std::nullopt, std::nullopt);
  ASSERT_TRUE(b);
  EXPECT_EQ(jobs::hashtree::hashtree_insert(ctx_, remote_id_of(LeafKind::Board, 1)), kDone);
  EXPECT_EQ(jobs::hashtree::hashtree_delete(ctx_, remote_id_of(LeafKind::Pin, 2)), kDone);
  // The insert and the delete each leave a leaf, even though pin 2 was never in the library: a
  // delete is recorded in the tree, not erased from it. The remove that follows takes that leaf
  // out, which brings the count down to 1.
  EXPECT_EQ(leaf_count(), 2u);
  EXPECT_EQ(jobs::hashtree::hashtree_remove(ctx_, remote_id_of(LeafKind::Pin, 2)), kDone);
  EXPECT_EQ(jobs::hashtree::hashtree_update(ctx_), kDone);
  EXPECT_EQ(leaf_count(), 1u);
  // The update stored a root, over the leaves written since the file was new: not ready.
  EXPECT_FALSE(sync_.is_ready());
  // A failing lookup is the job's error.
  exec("UPDATE boards SET created_at = 'garbage'");
  // The insert reads the board's row to build its leaf, so the unreadable `created_at` surfaces
  // here as a database error.
  auto failed = jobs::hashtree::hashtree_insert(ctx_, remote_id_of(LeafKind::Board, 1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), error::Kind::Database);
}

TEST_F(HashTreeJobsTest, RebuildWaitsForASync) {
  ASSERT_TRUE(db_->create_collection("c", "", 1, 5));
  syncing_ = true;
  LogSpan log("tuvel_library::jobs::hashtree");
  // During a sync the job asks to be retried and touches nothing, so the tree is still not ready
  // afterwards.
  EXPECT_EQ(jobs::hashtree::hashtree_rebuild(ctx_), (JobOutcome{JobOutcome::Retry{30}}));
  EXPECT_FALSE(sync_.is_ready());
  syncing_ = false;
  EXPECT_EQ(jobs::hashtree::hashtree_rebuild(ctx_), kDone);
  EXPECT_TRUE(sync_.is_ready());
  const auto lines = log.lines();
  // One line comes from the attempt that gave up and two from the rebuild that ran.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "INFO Syncing now, abort hashtree rebuilding");
  EXPECT_EQ(lines[1], "INFO Rebuilding hashtree ...");
  // The elapsed time differs from run to run, so just the text around it is compared.
  EXPECT_TRUE(lines[2].starts_with("INFO Finishing hashtree rebuilding: ") &&
              lines[2].ends_with("s"))
      << lines[2];
}

TEST_F(HashTreeJobsTest, RepairWaitsForTheChannelAndSyncs) {
  // A noted leaf gives the job something to send, so that an early return can be told from having
  // no work.
  note(1, 1);
  syncing_ = true;
  EXPECT_EQ(jobs::hashtree::remote_hashtree_repair(ctx_), (JobOutcome{JobOutcome::Deferred{}}));
  // Cleared before the channel is disconnected, so that each reason for deferring is tested by
  // itself.
  syncing_ = false;
  channel_.connected = false;
  EXPECT_EQ(jobs::hashtree::remote_hashtree_repair(ctx_), (JobOutcome{JobOutcome::Deferred{}}));
  // The row survives both attempts: the job checks the sync and the channel before it takes rows
  // out of the list, otherwise a deferred run would lose them.
  EXPECT_EQ(db_->get_id_cache(1, -1)->size(), 1u);
  EXPECT_TRUE(channel_.sent.empty());
}

TEST_F(HashTreeJobsTest, RepairSendsBatchesOfNotedLeaves) {
  EXPECT_EQ(jobs::hashtree::remote_hashtree_repair(ctx_), kDone);  // nothing noted
  EXPECT_TRUE(channel_.sent.empty());
  EXPECT_EQ(scheduled_, 0);

  note(1, 1);
  note(7, 0);
  note(3, 2);
  note(9, 5);     // no such kind: dropped, not sent
  note(4, 1, 2);  // another list: untouched
  EXPECT_EQ(jobs::hashtree::remote_hashtree_repair(ctx_), kDone);
  ASSERT_EQ(channel_.sent.size(), 1u);
  auto* repair = std::get_if<ws::protocol::Message::RepairHashTree>(&channel_.sent[0].value);
  ASSERT_NE(repair, nullptr);
  // Sorted before the comparison, so the test does not depend on the order in which the job sends
  // them.
  std::vector<std::string> leaves = repair->leaves;
  std::sort(leaves.begin(), leaves.end());
  // A leaf is written as four digits of kind and sixteen of id: kind 1 with id 1 gives 0001
  // followed by 0000000000000001.
  EXPECT_EQ(leaves, (std::vector<std::string>{"00000000000000000007", "00010000000000000001",
                                              "00020000000000000003"}));
  EXPECT_EQ(scheduled_, 0);
  // The row of the unknown kind is gone as well, so it cannot come back in every later repair.
  EXPECT_TRUE(db_->get_id_cache(1, -1)->empty());
  EXPECT_EQ(db_->get_id_cache(2, -1)->size(), 1u);

  // One more than a batch holds: 100 leaves are sent, one row stays in the list, and a further
  // repair is scheduled for it.
  for (std::int64_t i = 0; i < 101; ++i) note(1000 + i, 0);
  EXPECT_EQ(jobs::hashtree::remote_hashtree_repair(ctx_), kDone);
  ASSERT_EQ(channel_.sent.size(), 2u);
  EXPECT_EQ(std::get<ws::protocol::Message::RepairHashTree>(channel_.sent[1].value).leaves.size(),
            100u);
  EXPECT_EQ(scheduled_, 1);
  EXPECT_EQ(db_->get_id_cache(1, -1)->size(), 1u);

  // A message the channel refuses is the job's error; its rows are gone already.
  channel_.refuse = true;
  // This run takes the one row left over from the 101. It is removed before the send, so the
  // refusal does not put it back.
  auto refused = jobs::hashtree::remote_hashtree_repair(ctx_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), error::Kind::Send);
  EXPECT_TRUE(db_->get_id_cache(1, -1)->empty());
}

}  // namespace
}  // namespace tuvel_library::testing
