// An upload the service refuses for good makes the pin local, one refused for a passing reason
// leaves it; one run per object at a time; updates send the local state.

#include "library/sync/remote_jobs.h"

namespace tuvel_library::jobs::remote {
namespace {

using testing::outcome_name;
using testing::RemoteJobs;
using tuvel_test::service::FakeService;
namespace net = tuvel_test::net;

// The return value and the `is_local` column are checked together: giving up for good counts as a
// successful run, because the pin is settled as local, while a passing failure comes back as an
// error and leaves the row as it was.
TEST_F(RemoteJobs, AnUploadRefusedForGoodMakesThePinLocalOneRefusedForAPassingReasonLeavesIt) {
  struct Case {
    std::string name;
    std::int64_t code;
    std::string msg;
    bool local;
  };
  // The status alone does not decide. Both 500 rows have the same code, yet the one with the
  // refusal text ends as local and the one with "Internal error" does not. Likewise 401, 408 and
  // 429 are left for later although 400, 404 and 413 are final.
  const Case cases[] = {
      {"not found", 404, "Not found", true},
      {"too large", 413, "Too large", true},
      {"bad request", 400, "Bad request", true},
      {"refusal text on a 500", 500, "文件太大", true},
      {"server error", 500, "Internal error", false},
      {"login required", 401, "Login required", false},
      {"timed out", 408, "Request timeout", false},
      {"too many", 429, "Slow down", false},
  };
  // Counting up before use gives each case a new pin, 701 onwards, so a pin made local by one case
  // cannot affect the next.
  std::int64_t id = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uploadable_pin(++id, std::nullopt, c.name);
    service_.refuse("POST", "/pins/", c.code, c.msg);
    Context ctx = context();
    const JobResult r = remote_create_pin(ctx, id);
    EXPECT_EQ(r.has_value(), c.local);
    EXPECT_EQ(column("pins", "is_local", id), c.local ? "1" : "0");
    EXPECT_EQ(column("pins", "remote_id", id), "null");
  }
  // A token the service refuses and a refresh that fails too: the pin is left for a later run.
  uploadable_pin(++id, std::nullopt, "expired");
  // The wildcards match whichever request comes first, and the count of 1 uses the refusal up
  // there. The refresh that follows then gets its own 400 answer.
  service_.refuse("*", "*", 403, "Token expired", 1);
  service_.fail("POST", "/oauth/access_token",
                net::Reply::json(400, R"({"error":"invalid_grant"})"));
  Context ctx = context();
  EXPECT_FALSE(remote_create_pin(ctx, id));
  EXPECT_EQ(column("pins", "is_local", id), "0");
}

TEST_F(RemoteJobs, OneRunPerObjectAtATime) {
  const std::int64_t board = local_board("Slow", std::nullopt);
  service_.slow("POST", "/boards/", std::chrono::milliseconds(1500));
  Context first = context();
  // The future is declared after `first`, so it is destroyed before it and waits for the thread.
  // The context captured by reference therefore outlives the run even if an assertion below
  // returns early.
  auto running = std::async(std::launch::async, [&] { return remote_create_board(first, board); });
  // Waiting until the request has reached the service proves the first run is under way. Without
  // it the second run could start first and be the one that creates the board.
  ASSERT_TRUE(service_.wait_for("POST", "/boards/"));
  Context second = context();
  EXPECT_EQ(outcome_name(remote_create_board(second, board)), "deferred");
  EXPECT_EQ(outcome_name(running.get()), "done");
  EXPECT_EQ(service_.count("POST", "/boards/"), 1u);
}

TEST_F(RemoteJobs, UpdatesSendTheLocalState) {
  const std::int64_t remote_board = service_.add_board({.title = "Old"});
  const std::int64_t board = local_board("New title", remote_board, 3);
  const std::int64_t remote_pin = service_.add_pin({.board_id = service_.default_board_id()});
  add_pin(900, board);
  // The tags are one string split at each bar, so 'a||b' gives "a", an empty tag and "b"; the
  // empty one is kept.
  exec("UPDATE pins SET remote_id = " + std::to_string(remote_pin) +
       ", raw_text = 'edited', tags = 'a||b' WHERE id = 900");
  // Pin 901 has a service id but its board has none, so there is no board id that could be sent
  // for it.
  const std::int64_t unsynced = local_board("Not yet", std::nullopt);
  const std::int64_t other_pin = service_.add_pin({.board_id = service_.default_board_id()});
  add_pin(901, unsynced);
  exec("UPDATE pins SET remote_id = " + std::to_string(other_pin) + " WHERE id = 901");

  Context ctx = context();
  ASSERT_TRUE(remote_update_board(ctx, board));
  EXPECT_EQ(service_.board(remote_board)->title, "New title");
  EXPECT_EQ(service_.board(remote_board)->is_private, 3);
  EXPECT_EQ(service_.board(remote_board)->description, "");
  ASSERT_TRUE(remote_update_pin(ctx, 900));
  EXPECT_EQ(service_.pin(remote_pin)->raw_text, "edited");
  // The pin started in the service's default board. What arrives is the service id of its local
  // board, not the local row id.
  EXPECT_EQ(service_.pin(remote_pin)->board_id, remote_board);
  EXPECT_EQ(service_.pin(remote_pin)->tags, (std::vector<std::string>{"a", "", "b"}));
  // A pin of a board the service does not know yet is not sent.
  ASSERT_TRUE(remote_update_pin(ctx, 901));
  // Both jobs succeed without sending: the count below stays 0 for the pin's path.
  ASSERT_TRUE(remote_move_pin(ctx, 901));
  EXPECT_EQ(service_.count("POST", "/pins/" + std::to_string(other_pin) + "/"), 0u);
}

}  // namespace
}  // namespace tuvel_library::jobs::remote
