// The service's board order and collections into the library, the local order to the service,
// and the account refresh, against the fake service.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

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

// The service's board records as its list pages give them: the privacy is optional, and a board
// without one, like the default board (2), is left out of the order.
TEST_F(OrderAndCollections, BoardsWithoutPrivacyOrTheDefaultOneAreLeftOutOfTheOrder) {
  struct Board {
    std::int64_t id;
    std::optional<int> privacy;
  };
  struct Case {
    std::string name;
    std::vector<std::vector<Board>>
        pages;                             // as served, each after the last board of the one before
    std::vector<std::int64_t> order;       // the remote list
    std::optional<std::int64_t> fallback;  // the default board
  };
  std::vector<Board> full;  // a full page, its middle board without privacy
  std::vector<std::int64_t> full_order;
  for (std::int64_t id = 1; id <= 100; ++id) {
    full.push_back({id, id == 50 ? std::nullopt : std::optional(0)});
    if (id != 50) full_order.push_back(id);
  }
  std::vector<std::int64_t> two_pages = full_order;
  two_pages.push_back(102);
  const Case cases[] = {
      {"one page", {{{1, 0}, {2, std::nullopt}, {3, 2}, {4, 3}, {5, 1}}}, {1, 4, 5}, 3},
      {"none with a privacy", {{{7, std::nullopt}}}, {}, std::nullopt},
      {"a full page, then the default board", {full, {{101, 2}, {102, 0}}}, two_pages, 101},
  };
  const auto text = [](const Board& b) {
    const std::string id = std::to_string(b.id);
    return R"({"board_id":)" + id + R"(,"user_id":42,"title":"b)" + id +
           R"(","pin_count":0,"follow_count":0,"like_count":0)" +
           (b.privacy ? R"(,"is_private":)" + std::to_string(*b.privacy) : "") + "}";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> by_cursor;  // "max", "" for the first page
    std::string cursor;
    for (const auto& page : c.pages) {
      std::string body = R"({"boards":[)";
      for (const Board& b : page) body += (&b == &page.front() ? "" : ",") + text(b);
      by_cursor[cursor] = body + "]}";
      cursor = std::to_string(page.back().id);
    }
    service_.fail_with(
        "GET", "/users/42/raw_boards",
        [by_cursor](const tuvel_test::net::ReceivedRequest& r) {
          const std::size_t at = r.query.find("max=");
          const std::string max =
              at == std::string::npos ? "" : r.query.substr(at + 4, r.query.find('&', at) - at - 4);
          const auto it = by_cursor.find(max);
          return it == by_cursor.end() ? tuvel_test::net::Reply::json(200, R"({"boards":[]})")
                                       : tuvel_test::net::Reply::json(200, it->second);
        },
        1000);
    Context ctx = context();
    auto order = get_remote_board_ids(ctx, 42);
    ASSERT_TRUE(order) << order.error().text();
    EXPECT_EQ(*order, c.order);
    auto fallback = get_default_board_id(ctx, 42);
    ASSERT_TRUE(fallback) << fallback.error().text();
    EXPECT_EQ(*fallback, c.fallback);
    for (const auto& page : c.pages) {
      for (const Board& b : page) {
        const auto at = std::find(c.order.begin(), c.order.end(), b.id);
        auto remote_seq = get_remote_seq(ctx, b.id);
        ASSERT_TRUE(remote_seq) << remote_seq.error().text();
        EXPECT_EQ(*remote_seq, at == c.order.end()
                                   ? std::nullopt
                                   : std::optional(static_cast<std::int32_t>(c.order.end() - at)))
            << b.id;
      }
    }
    // The order job takes the list as it is: a board left out keeps its seq.
    exec("DELETE FROM boards");
    std::map<std::int64_t, std::int64_t> local;  // by service id
    for (const auto& page : c.pages) {
      for (const Board& b : {page.front(), page.back()}) {
        if (!local.contains(b.id)) local[b.id] = local_board("b" + std::to_string(b.id), b.id, 0);
      }
    }
    ASSERT_TRUE(sync_board_orders(ctx));
    for (const auto& [remote_id, id] : local) {
      const auto at = std::find(c.order.begin(), c.order.end(), remote_id);
      EXPECT_EQ(seq(id), at == c.order.end() ? "0" : std::to_string(c.order.end() - at))
          << remote_id;
    }
    service_.clear_knobs();
  }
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
