// The jobs that send local objects to the fake service: deletes end on the service's answer and
// are tried again while a failure may pass; a create whose answer was lost is found on the
// service instead of being made twice; an upload the service refuses for good makes the pin
// local, one refused for a passing reason leaves it; one run per object at a time; updates send
// the local state.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <variant>

#include "library/dispatch/sync/remote_create.h"
#include "library/dispatch/sync/remote_delete.h"
#include "library/dispatch/sync/remote_update.h"
#include "library/store/pin_flags.h"
#include "library/sync/service_library.h"

namespace tuvel_library::jobs::remote {
namespace {

using testing::fake::FakeService;
namespace net = tuvel_test::net;

class RemoteJobs : public testing::ServiceLibrary {
 protected:
  std::int64_t local_board(const std::string& title, std::optional<std::int64_t> remote_id,
                           std::int16_t is_private = 0) {
    auto b = db().create_board(title, std::nullopt, is_private, std::nullopt, std::nullopt,
                               remote_id, 1, 0, std::nullopt);
    EXPECT_TRUE(b) << b.error().text();
    return b->id;
  }

  // A pin with its master file on disk, ready to upload.
  std::int64_t uploadable_pin(std::int64_t id, std::optional<std::int64_t> board_id,
                              const std::string& text) {
    models::Pin pin = add_pin(id, board_id);
    exec("UPDATE pins SET status = 2, raw_text = '" + text +
         "', file_length = 5 WHERE id = " + std::to_string(id));
    const auto path = context().master_root() / pin.master_path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "bytes";
    return id;
  }

  std::string column(const std::string& table, const std::string& name, std::int64_t id) {
    return value("SELECT COALESCE(" + name + ", 'null') FROM " + table +
                 " WHERE id = " + std::to_string(id));
  }
};

std::string outcome_name(const JobResult& r) {
  if (!r) return "error";
  if (std::holds_alternative<JobOutcome::Done>(r->value)) return "done";
  if (const auto* retry = std::get_if<JobOutcome::Retry>(&r->value)) {
    return "retry " + std::to_string(retry->secs);
  }
  if (std::holds_alternative<JobOutcome::Deferred>(r->value)) return "deferred";
  return "other";
}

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
  ASSERT_EQ(outcome_name(remote_delete_pin(ctx, pin)), "done");
  EXPECT_EQ(outcome_name(remote_delete_board(ctx, 5, board)), "done");
  EXPECT_FALSE(service_.board(board));
}

// The create goes out, the service makes the object, and the answer is lost (the connection
// drops): the next run finds the object among the service's newest and takes it, and the
// service holds it once. A look-alike that a library row already has is not taken.
TEST_F(RemoteJobs, ACreateWhoseAnswerWasLostIsFoundOnTheServiceAndNotMadeTwice) {
  struct Case {
    std::string kind;
    std::string path;
    std::function<std::int64_t()> local;  // the object to create
    std::function<void()> look_alike;     // a service object another local row has
    std::function<JobResult(Context&, std::int64_t)> create;
    std::string table;
    std::function<std::size_t()> on_service;  // how many the service holds like it
  };
  const Case cases[] = {
      {"board", "/boards/", [&] { return local_board("Trip", std::nullopt); },
       [&] {
         const std::int64_t other = service_.add_board({.title = "Trip"});
         local_board("Trip", other);
       },
       &remote_create_board, "boards",
       [&] {
         std::size_t n = 0;
         for (std::int64_t id : service_.board_order()) n += service_.board(id)->title == "Trip";
         return n;
       }},
      {"collection", "/collections/",
       [&] {
         auto c = db().create_collection("Travel", "", std::nullopt, std::nullopt);
         return c->id;
       },
       [&] {
         const std::int64_t other = service_.add_collection({.title = "Travel"});
         (void)db().create_collection("Travel", "", std::nullopt, other);
       },
       &remote_create_collection, "collections",
       [&] { return static_cast<std::size_t>(service_.count("POST", "/collections/")); }},
      {"pin", "/pins/", [&] { return uploadable_pin(501, std::nullopt, "sunset"); },
       [&] {
         const std::int64_t other = service_.add_pin(
             {.board_id = service_.default_board_id(), .file_length = 5, .raw_text = "sunset"});
         add_pin(502, std::nullopt);
         exec("UPDATE pins SET remote_id = " + std::to_string(other) + " WHERE id = 502");
       },
       &remote_create_pin, "pins", [&] { return service_.uploads().size(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    c.look_alike();
    const std::int64_t id = c.local();
    service_.act_then_drop("POST", c.path);
    Context ctx = context();
    const JobResult lost = c.create(ctx, id);
    ASSERT_FALSE(lost) << "the answer was lost";
    EXPECT_EQ(column(c.table, "remote_id", id), "null");
    const std::size_t made = c.on_service();

    const JobResult again = c.create(ctx, id);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(c.on_service(), made) << "made a second time";
    const std::string remote_id = column(c.table, "remote_id", id);
    ASSERT_NE(remote_id, "null");
    EXPECT_EQ(value("SELECT count(*) FROM " + c.table + " WHERE remote_id = " + remote_id), "1");
    EXPECT_EQ(value("SELECT count(*) FROM kvs WHERE k LIKE 'remote.create_sent.%'"), "0");
  }
  EXPECT_EQ(service_.count("POST", "/boards/"), 1u);
  EXPECT_EQ(service_.count("POST", "/pins/"), 1u);
}

// A create that the service never carried out (its reply cut short before it acted) is made by
// the next run after the look finds nothing; a stored service id ends every later run unsent.
TEST_F(RemoteJobs, ACreateThatNeverArrivedIsMadeByTheNextRunAndNoRunAfterTheStoredIdSends) {
  const std::int64_t board = local_board("Fresh", std::nullopt);
  service_.fail("POST", "/boards/", FakeService::cut_short());
  Context ctx = context();
  ASSERT_FALSE(remote_create_board(ctx, board));
  ASSERT_TRUE(remote_create_board(ctx, board));
  ASSERT_TRUE(remote_create_board(ctx, board));
  EXPECT_EQ(service_.count("POST", "/boards/"), 2u);
  EXPECT_EQ(service_.board_order().size(), 2u);  // the default board and this one
}

TEST_F(RemoteJobs, AnUploadRefusedForGoodMakesThePinLocalOneRefusedForAPassingReasonLeavesIt) {
  struct Case {
    std::string name;
    std::int64_t code;
    std::string msg;
    bool local;
  };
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
  auto running = std::async(std::launch::async, [&] { return remote_create_board(first, board); });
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
  exec("UPDATE pins SET remote_id = " + std::to_string(remote_pin) +
       ", raw_text = 'edited', tags = 'a||b' WHERE id = 900");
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
  EXPECT_EQ(service_.pin(remote_pin)->board_id, remote_board);
  EXPECT_EQ(service_.pin(remote_pin)->tags, (std::vector<std::string>{"a", "", "b"}));
  // A pin of a board the service does not know yet is not sent.
  ASSERT_TRUE(remote_update_pin(ctx, 901));
  ASSERT_TRUE(remote_move_pin(ctx, 901));
  EXPECT_EQ(service_.count("POST", "/pins/" + std::to_string(other_pin) + "/"), 0u);
}

}  // namespace
}  // namespace tuvel_library::jobs::remote
