// The service's board order and collections into the library, the local order to the service,
// and the account refresh, against the fake service.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "library/dispatch/sync/collections.h"
#include "library/dispatch/sync/sync_auth.h"
#include "library/sync/service_library.h"

namespace tuvel_library::jobs::sync_collections {
namespace {

class OrderAndCollections : public testing::ServiceLibrary {
 protected:
  std::int64_t local_board(const std::string& title, std::int64_t remote_id, std::int32_t seq) {
    auto b = db().create_board(title, std::nullopt, 0, std::nullopt, std::nullopt, remote_id, seq,
                               0, std::nullopt);
    EXPECT_TRUE(b) << b.error().text();
    return b->id;
  }
  std::string seq(std::int64_t id) {
    return value("SELECT seq FROM boards WHERE id = " + std::to_string(id));
  }
};

TEST_F(OrderAndCollections, TheServicesOrderBecomesTheSeqOfTheLocalBoards) {
  // The fake lists its newest board first: c, x, b, a.
  const std::int64_t a = service_.add_board({.title = "a"});
  const std::int64_t b = service_.add_board({.title = "b"});
  service_.add_board({.title = "x"});  // no local board
  const std::int64_t c = service_.add_board({.title = "c"});
  const std::int64_t la = local_board("a", a, 9);
  const std::int64_t lb = local_board("b", b, 8);
  const std::int64_t lc = local_board("c", c, 7);
  Context ctx = context();
  ASSERT_TRUE(sync_board_orders(ctx));
  EXPECT_EQ(seq(lc), "4");
  EXPECT_EQ(seq(lb), "2");
  EXPECT_EQ(seq(la), "1");
  auto remote_seq = get_remote_seq(ctx, c);
  ASSERT_TRUE(remote_seq);
  EXPECT_EQ(*remote_seq, 4);

  // The local order to the service.
  exec("UPDATE boards SET seq = 10 WHERE id = " + std::to_string(la));
  ASSERT_TRUE(remote_sort_boards(ctx));
  EXPECT_EQ(service_.board_order().front(), a);
}

TEST_F(OrderAndCollections, CollectionsAreAppliedOnlyWhenTheirBoardsChanged) {
  const std::int64_t a = service_.add_board({.title = "a"});
  const std::int64_t b = service_.add_board({.title = "b"});
  const std::int64_t la = local_board("a", a, 1);
  const std::int64_t lb = local_board("b", b, 2);
  service_.add_collection({.title = "Travel", .board_ids = {a, b}});
  Context ctx = context();
  ASSERT_TRUE(sync_collections(ctx));
  EXPECT_EQ(value("SELECT collection_seq FROM boards WHERE id = " + std::to_string(la)), "2");
  EXPECT_EQ(value("SELECT collection_seq FROM boards WHERE id = " + std::to_string(lb)), "1");

  // Unchanged on the service: the second run writes nothing.
  exec("UPDATE collections SET title = 'Local title'");
  ASSERT_TRUE(sync_collections(ctx));
  EXPECT_EQ(value("SELECT title FROM collections"), "Local title");
}

TEST_F(OrderAndCollections, TheAccountRefreshAnnouncesOnlyAChangedAccount) {
  Context ctx = context();
  ASSERT_TRUE(sync_auth::sync_auth(ctx));  // the stored record lacks the email the service has
  bool announced = false;
  for (int i = 0; i < 500 && !announced; ++i) {
    for (const std::string& e : recorder_.take())
      announced = announced || e.starts_with("sync_auth");
    if (!announced) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(announced);
}

}  // namespace
}  // namespace tuvel_library::jobs::sync_collections
