// Remote deletes end on the service's answer and are tried again, with a growing delay, while
// the failure may pass; a board waits until the service lists no pin in it, and a listing that
// fails is no such answer; an object the library holds again is not deleted.

#include "library/sync/remote_jobs.h"

namespace tuvel_library::jobs::remote {
namespace {

using testing::outcome_name;
using testing::RemoteJobs;
using tuvel_test::service::FakeService;
namespace net = tuvel_test::net;

TEST_F(RemoteJobs, ADeleteEndsOnTheServicesAnswerAndIsTriedAgainWhileTheFailureMayPass) {
  struct Case {
    std::string name;
    std::function<void(FakeService&, const std::string&)> knob;
    std::string outcome;  // at run count 0
  };
  auto refuse = [](std::int64_t code, std::string msg) {
    return [=](FakeService& s, const std::string& path) { s.refuse("DELETE", path, code, msg); };
  };
  const Case cases[] = {
      {"deleted", [](FakeService&, const std::string&) {}, "done"},
      {"refused outright", refuse(400, "Bad request"), "done"},
      {"forbidden", refuse(403, "Not yours"), "done"},
      {"server error", refuse(500, "Internal error"), "retry 10"},
      {"busy", refuse(503, "Unavailable"), "retry 10"},
      {"timed out", refuse(408, "Request timeout"), "retry 10"},
      {"too many", refuse(429, "Slow down"), "retry 10"},
      {"token refused", refuse(401, "Login required"), "retry 10"},
      {"gateway page",
       [](FakeService& s, const std::string& path) {
         s.fail("DELETE", path, net::Reply::text(502, "<html>Bad gateway</html>", "text/html"));
       },
       "retry 10"},
      {"reply cut short",
       [](FakeService& s, const std::string& path) {
         s.fail("DELETE", path, FakeService::cut_short());
       },
       "retry 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t board = service_.add_board({.title = "b-" + c.name});
    const std::int64_t pin = service_.add_pin({.board_id = service_.default_board_id()});
    const std::int64_t collection = service_.add_collection({.title = "c-" + c.name});
    const std::string id = std::to_string(pin);
    c.knob(service_, "/pins/" + id + "/");
    Context ctx = context();
    EXPECT_EQ(outcome_name(remote_delete_pin(ctx, pin)), c.outcome);
    EXPECT_EQ(service_.pin(pin).has_value(), c.name != "deleted");
    c.knob(service_, "/collections/" + std::to_string(collection) + "/");
    EXPECT_EQ(outcome_name(remote_delete_collection(ctx, collection)), c.outcome);
    c.knob(service_, "/boards/" + std::to_string(board) + "/");
    EXPECT_EQ(outcome_name(remote_delete_board(ctx, 1, board)), c.outcome);
  }
  // The service no longer has them: done.
  Context ctx = context();
  EXPECT_EQ(outcome_name(remote_delete_pin(ctx, 77)), "done");
  EXPECT_EQ(outcome_name(remote_delete_board(ctx, 1, 77)), "done");

  // The delay grows with the runs: 10 s doubled per run, at most an hour.
  const std::int64_t pin = service_.add_pin({.board_id = service_.default_board_id()});
  service_.refuse("DELETE", "/pins/" + std::to_string(pin) + "/", 500, "Internal error", 2);
  Context third = as_task(Job{job::RemoteDeletePin{pin}}, "", 3);
  EXPECT_EQ(outcome_name(remote_delete_pin(third, pin)), "retry 80");
  Context late = as_task(Job{job::RemoteDeletePin{pin}}, "", 20);
  EXPECT_EQ(outcome_name(remote_delete_pin(late, pin)), "retry 3600");
  EXPECT_EQ(outcome_name(remote_delete_pin(late, pin)), "done");
  EXPECT_FALSE(service_.pin(pin));
}

TEST_F(RemoteJobs, ABoardIsDeletedOnlyOnceTheServiceListsNoPinInIt) {
  const std::int64_t board = service_.add_board({.title = "Full"});
  const std::int64_t pin = service_.add_pin({.board_id = board});
  Context ctx = context();
  EXPECT_EQ(outcome_name(remote_delete_board(ctx, 5, board)), "retry 30");
  EXPECT_TRUE(service_.board(board));
  // A listing that fails as a passing failure does is no answer that the board is empty: the
  // delete is tried again later, and nothing is deleted meanwhile.
  const std::string pins = "/boards/" + std::to_string(board) + "/pins";
  const std::function<void()> failures[] = {
      [&] { service_.fail("GET", pins, net::Reply::text(502, "<html>gateway</html>", "text/html")); },
      [&] { service_.fail("GET", pins, FakeService::cut_short()); },
      [&] { service_.act_then_drop("GET", pins); },
      [&] { service_.refuse("GET", pins, 429, "Slow down"); },
  };
  for (const auto& fail : failures) {
    fail();
    EXPECT_EQ(outcome_name(remote_delete_board(ctx, 5, board)), "retry 10");
    EXPECT_TRUE(service_.board(board));
    EXPECT_TRUE(service_.pin(pin));
  }
  EXPECT_EQ(service_.count("DELETE", "/boards/" + std::to_string(board) + "/"), 0u);
  ASSERT_EQ(outcome_name(remote_delete_pin(ctx, pin)), "done");
  EXPECT_EQ(outcome_name(remote_delete_board(ctx, 5, board)), "done");
  EXPECT_FALSE(service_.board(board));
}

// A delete is for the object as it went here: once the library holds it again (a sync brought it
// back, and it may have been edited here since), the delete sends nothing and ends.
TEST_F(RemoteJobs, ADeleteOfAnObjectTheLibraryHoldsAgainIsVoid) {
  const std::int64_t board = service_.add_board({.title = "Back"});
  const std::int64_t full = service_.add_board({.title = "Back, with a pin"});
  const std::int64_t pin = service_.add_pin({.board_id = full});
  const std::int64_t collection = service_.add_collection({.title = "Back"});
  struct Case {
    std::string name;
    std::function<void()> back;  // the library holds the object again
    std::function<JobResult(Context&)> run;
  };
  const Case cases[] = {
      {"pin",
       [&] { exec("UPDATE pins SET remote_id = " + std::to_string(pin) + " WHERE id = 30"); },
       [&](Context& ctx) { return remote_delete_pin(ctx, pin); }},
      {"empty board", [&] { local_board("Back, renamed", board); },
       [&](Context& ctx) { return remote_delete_board(ctx, 5, board); }},
      {"board the service put a pin in", [&] { local_board("Back, with a pin", full); },
       [&](Context& ctx) { return remote_delete_board(ctx, 6, full); }},
      {"collection",
       [&] { ASSERT_TRUE(db().create_collection("Back", "", std::nullopt, collection)); },
       [&](Context& ctx) { return remote_delete_collection(ctx, collection); }},
  };
  add_pin(30, std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.back();
    Context ctx = context();
    EXPECT_EQ(outcome_name(c.run(ctx)), "done");
  }
  for (const auto& request : service_.requests())
    EXPECT_NE(request.method, "DELETE") << request.path;
  EXPECT_TRUE(service_.pin(pin));
  EXPECT_TRUE(service_.board(board));
  EXPECT_TRUE(service_.board(full));
  EXPECT_TRUE(service_.collection(collection));
}

}  // namespace
}  // namespace tuvel_library::jobs::remote
