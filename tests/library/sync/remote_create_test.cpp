// A create whose answer was lost is found on the service instead of being made twice, and one
// that never arrived is made by the next run.

#include "library/sync/remote_jobs.h"

namespace tuvel_library::jobs::remote {
namespace {

using testing::outcome_name;
using testing::RemoteJobs;
using tuvel_test::service::FakeService;
namespace net = tuvel_test::net;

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

// The create's answer is lost, and the object is edited here before the next run: that run finds
// the object by what the create sent, and the edit then goes to the service as an update.
TEST_F(RemoteJobs, ACreateWhoseAnswerWasLostIsFoundByWhatItSentAfterAnEditHere) {
  struct Case {
    std::string kind;
    std::string path;
    std::function<std::int64_t()> local;
    std::function<JobResult(Context&, std::int64_t)> create;
    std::function<JobResult(Context&, std::int64_t)> update;
    std::string table;
    std::string field;                               // the column edited here
    std::function<std::string(std::int64_t)> there;  // that field on the service
    bool update_queued;                              // a collection's claim sends the edit itself
  };
  const Case cases[] = {
      {"board", "/boards/", [&] { return local_board("Trip", std::nullopt); }, &remote_create_board,
       &remote_update_board, "boards", "title",
       [&](std::int64_t id) { return service_.board(id)->title; }, true},
      {"collection", "/collections/",
       [&] { return db().create_collection("Travel", "", std::nullopt, std::nullopt)->id; },
       &remote_create_collection, &remote_update_collection, "collections", "title",
       [&](std::int64_t id) { return service_.collection(id)->title; }, false},
      {"pin", "/pins/", [&] { return uploadable_pin(501, std::nullopt, "sunset"); },
       &remote_create_pin, &remote_update_pin, "pins", "raw_text",
       [&](std::int64_t id) { return service_.pin(id)->raw_text.value_or(""); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::int64_t id = c.local();
    service_.act_then_drop("POST", c.path);
    Context ctx = context();
    ASSERT_FALSE(c.create(ctx, id)) << "the answer was lost";
    exec("UPDATE " + c.table + " SET " + c.field + " = 'edited' WHERE id = " + std::to_string(id));

    const JobResult again = c.create(ctx, id);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(service_.count("POST", c.path), 1u) << "made a second time";
    const std::string remote_id = column(c.table, "remote_id", id);
    ASSERT_NE(remote_id, "null");
    EXPECT_EQ(value("SELECT count(*) FROM tasks WHERE name = 'remote_update_" + c.kind + "'"),
              c.update_queued ? "1" : "0");
    if (c.update_queued) {
      const JobResult updated = c.update(ctx, id);
      ASSERT_TRUE(updated) << updated.error().text();
    }
    EXPECT_EQ(c.there(std::stoll(remote_id)), "edited");
  }
}

// The collection of a lost answer keeps the boards put in it on the service meanwhile, and
// gains those put in it here.
TEST_F(RemoteJobs, AClaimedCollectionKeepsItsBoardsOnBothSides) {
  const std::int64_t here = service_.add_board({.title = "here"});
  const std::int64_t there = service_.add_board({.title = "there"});
  const std::int64_t id = db().create_collection("Travel", "", std::nullopt, std::nullopt)->id;
  ASSERT_TRUE(db().create_board("here", std::nullopt, 0, std::nullopt, id, here, 1, 0,
                                std::nullopt));
  service_.act_then_drop("POST", "/collections/");
  Context ctx = context();
  ASSERT_FALSE(remote_create_collection(ctx, id)) << "the answer was lost";
  std::int64_t made = 0;
  for (const auto& [c, collection] : service_.objects().collections) made = c;
  ASSERT_TRUE(service_.edit_collection(
      made, [&](tuvel_test::service::Collection& c) { c.board_ids = {there}; }));

  const JobResult again = remote_create_collection(ctx, id);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(column("collections", "remote_id", id), std::to_string(made));
  EXPECT_EQ(service_.collection(made)->board_ids, (std::vector<std::int64_t>{there, here}));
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

}  // namespace
}  // namespace tuvel_library::jobs::remote
