// The sync job against the fake service and its sync server: the service's edits reach the
// library and a quiet pass asks for the root alone; objects missing from a lagging server tree,
// a board deleted here with its pins kept, pushes still queued, the client's current token, a
// tree never rebuilt; and how a run ends without an account, on an undecodable leaf and on the
// server's refusals. Also what the sync and the collection and board order jobs bring is not sent
// back to the service.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "library/dispatch/sync/collections.h"
#include "library/dispatch/sync/remote_create.h"
#include "library/jobs/job.h"
#include "library/store/board_changes.h"
#include "library/sync/jobs/sync_server.h"
#include "library/sync/sync_fixture.h"
#include "library/util/time.h"

namespace tuvel_library {
namespace {

namespace fake = tuvel_test::service;
using jobs::Job;
namespace job = jobs::job;

class SyncJob : public testing::SyncFixture {
 protected:
  std::optional<models::Pin> pin(std::int64_t remote_id) {
    auto p = db().get_pin_by_remote_id(remote_id);
    EXPECT_TRUE(p) << p.error().text();
    return p ? *p : std::nullopt;
  }
  std::optional<models::Board> board(std::int64_t remote_id) {
    auto b = db().get_board_by_remote_id(remote_id);
    EXPECT_TRUE(b) << b.error().text();
    return b ? *b : std::nullopt;
  }
  std::optional<models::Collection> collection(std::int64_t remote_id) {
    auto c = db().get_collection_by_remote_id(remote_id);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : std::nullopt;
  }
  // A queued push that stays queued for the test (due in an hour).
  void queue_push(Job job) {
    auto id = context().schedule(job.delay(jobs::Delay::seconds(3600)));
    ASSERT_TRUE(id) << id.error().text();
  }
  static bool done(const jobs::JobResult& r) {
    return r && std::holds_alternative<jobs::JobOutcome::Done>(r->value);
  }
  std::string error_text(const jobs::JobResult& r) { return r ? "(no error)" : r.error().text(); }

  // An object edited on the service by the text it holds: its text there and here.
  struct Edited {
    std::string kind;
    std::function<bool(const std::string&)> edit_there;
    std::function<std::optional<std::string>()> here;
    std::function<std::optional<std::string>()> there;
  };
  // The pin's raw text, the board's and the collection's titles.
  std::vector<Edited> edited(std::int64_t p, std::int64_t b, std::int64_t c) {
    return {
        {"pin",
         [this, p](const std::string& text) {
           return service_.edit_pin(p, [&](fake::Pin& x) { x.raw_text = text; });
         },
         [this, p] { return pin(p)->raw_text; }, [this, p] { return service_.pin(p)->raw_text; }},
        {"board",
         [this, b](const std::string& text) {
           return service_.edit_board(b, [&](fake::Board& x) { x.title = text; });
         },
         [this, b]() -> std::optional<std::string> { return board(b)->title; },
         [this, b]() -> std::optional<std::string> { return service_.board(b)->title; }},
        {"collection",
         [this, c](const std::string& text) {
           return service_.edit_collection(c, [&](fake::Collection& x) { x.title = text; });
         },
         [this, c]() -> std::optional<std::string> { return collection(c)->title; },
         [this, c]() -> std::optional<std::string> { return service_.collection(c)->title; }},
    };
  }
  // A local edit of the pin (on board b) reaches the service.
  void expect_a_local_edit_goes_out(std::int64_t p, std::int64_t b) {
    ASSERT_TRUE(db().update_pin_basic(pin(p)->id, board(b)->id, b, std::nullopt, "local edit",
                                      std::nullopt));
    (void)context().schedule_transient(Job{job::ProcessLogs{}}.run());
    runner_->join();
    ASSERT_GT(sync_until_quiet(), 0);
    EXPECT_EQ(service_.pin(p)->raw_text, "local edit");
    EXPECT_EQ(local_root(), server_.root());
  }
  // Pin 501, "sunset", with its master file on disk, ready to upload.
  models::Pin uploadable_sunset() {
    models::Pin local = add_pin(501, std::nullopt);
    exec("UPDATE pins SET status = 2, raw_text = 'sunset', file_length = 5 WHERE id = 501");
    local.raw_text = "sunset";
    const auto path = context().master_root() / local.master_path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "bytes";
    return local;
  }
  // The upload of `local`, during which, once the service has made the pin and before its answer
  // is read, a sync stores the service's pin as a row of its own: pin 502, the upload's text and
  // `columns` (", column = value" each), then `also` runs. The pin's service id, 0 when the upload
  // made none.
  std::int64_t upload_while_a_sync_stores_it(const models::Pin& local, const std::string& columns,
                                             const std::function<void()>& also = {}) {
    std::int64_t made = 0;
    service_.on_objects_changed([&] {
      if (made != 0 || service_.uploads().empty()) return;
      service_.read_objects([&](const auto&, const auto& pins, const auto&) {
        for (const auto& [id, p] : pins) {
          if (p.raw_text == local.raw_text) made = id;
        }
      });
      add_pin(502, std::nullopt);
      exec(fmt::format("UPDATE pins SET raw_text = '{}', remote_id = {}{} WHERE id = 502",
                       local.raw_text.value_or(""), made, columns));
      if (also) also();
    });
    const auto r = jobs::remote::remote_create_pin(context(), local.id);
    service_.on_objects_changed({});
    EXPECT_TRUE(r) << r.error().text();
    return made;
  }
  // The change log is read and the pushes it queued run, before any further sync.
  void push_local_changes() {
    (void)context().schedule_transient(Job{job::ProcessLogs{}}.run());
    runner_->join();
    for (const auto& row : rows("SELECT id FROM tasks WHERE name LIKE 'remote%'")) {
      scheduler_.push(std::stoll(row[0]));
    }
    runner_->join();
  }
  // Waits until this machine's clock shows a second two past the one it shows now: edits on
  // either side of the wait are apart in real time by more than the times' whole seconds and
  // the estimate of the service's clock can blur.
  static void wait_two_seconds() {
    const std::int64_t from = util::current_timestamp();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (util::current_timestamp() < from + 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static tuvel_test::net::Reply gateway_page() {
    return tuvel_test::net::Reply::text(502, "<html>gateway</html>", "text/html");
  }
  // The requests that change something on the service.
  std::size_t writes() {
    std::size_t n = 0;
    for (const auto& request : service_.requests()) n += request.method != "GET";
    return n;
  }
};

TEST_F(SyncJob, ServiceEditsReachTheLibraryUntilBothTreesAreEqual) {
  const std::int64_t cats = service_.add_board({.title = "Cats", .description = "mine"});
  // Privacy as the library stores it for a private board, hashed alike on both sides.
  const std::int64_t secret = service_.add_board({.title = "Secret", .is_private = 3});
  const std::int64_t shelf = service_.add_collection(
      {.title = "Shelf", .description = "d", .seq = 2, .board_ids = {cats}});
  const std::int64_t a = service_.add_pin({.board_id = cats, .raw_text = "a", .tags = {"x", "y"}});
  const std::int64_t b = service_.add_pin({.board_id = secret, .link = "https://example.org/b"});
  const std::int64_t loose = service_.add_pin({.raw_text = "on the default board"});

  ASSERT_GT(sync_until_quiet(), 1);
  ASSERT_TRUE(board(cats) && board(secret) && collection(shelf));
  EXPECT_EQ(board(secret)->is_private, 3);
  EXPECT_EQ(board(cats)->collection_id, collection(shelf)->id);
  ASSERT_TRUE(pin(a) && pin(b) && pin(loose));
  EXPECT_EQ(pin(a)->tags, "x|y");
  EXPECT_EQ(pin(a)->board_id, board(cats)->id);
  EXPECT_FALSE(pin(loose)->board_id);
  EXPECT_EQ(local_root(), server_.root());

  // Edits, a new pin and deletions on the service.
  ASSERT_TRUE(service_.edit_pin(a, [](fake::Pin& p) { p.raw_text = "a, edited"; }));
  ASSERT_TRUE(service_.edit_board(cats, [](fake::Board& x) { x.title = "Cats!"; }));
  ASSERT_TRUE(service_.edit_collection(shelf, [](fake::Collection& c) { c.title = "Shelf 2"; }));
  const std::int64_t fresh = service_.add_pin({.board_id = cats, .raw_text = "new"});
  ASSERT_TRUE(service_.remove_pin(loose));
  ASSERT_TRUE(service_.remove_board(secret));  // and its pin b
  ASSERT_GT(sync_until_quiet(), 1);
  EXPECT_EQ(pin(a)->raw_text, "a, edited");
  EXPECT_EQ(board(cats)->title, "Cats!");
  EXPECT_EQ(collection(shelf)->title, "Shelf 2");
  ASSERT_TRUE(pin(fresh));
  EXPECT_EQ(pin(fresh)->board_id, board(cats)->id);
  EXPECT_FALSE(pin(loose));
  EXPECT_FALSE(pin(b));
  EXPECT_FALSE(board(secret));
  EXPECT_EQ(local_root(), server_.root());

  ASSERT_TRUE(service_.remove_collection(shelf));
  ASSERT_GT(sync_until_quiet(), 1);
  EXPECT_FALSE(collection(shelf));
  EXPECT_TRUE(board(cats));

  // A quiet pass: the root request alone, no segment, no event.
  const std::size_t segments = service_.count("GET", "/hashtree/segment");
  events_.take();
  EXPECT_EQ(sync_until_quiet(), 1);
  EXPECT_EQ(service_.count("GET", "/hashtree/segment"), segments);
  EXPECT_EQ(local_root(), server_.root());
  for (const std::string& e : events_.take()) EXPECT_FALSE(e.starts_with("synced")) << e;
}

// A board or collection the server's tree does not list is deleted here only when the service
// answers not-found for it: a lagging tree keeps the live one (and asks the server to repair it).
TEST_F(SyncJob, AnObjectMissingFromTheServersTreeIsDeletedOnlyWhenTheServiceLacksIt) {
  service_.add_pin({.raw_text = "keeps the tree's root"});
  ASSERT_GT(sync_until_quiet(), 0);
  server_.set_lagging(true);
  const std::int64_t live_board = service_.add_board({.title = "live"});
  const std::int64_t gone_board = service_.add_board({.title = "gone"});
  const std::int64_t live_collection = service_.add_collection({.title = "live"});
  const std::int64_t gone_collection = service_.add_collection({.title = "gone"});
  ASSERT_TRUE(service_.remove_board(gone_board));
  ASSERT_TRUE(service_.remove_collection(gone_collection));
  // The library holds all four with their service ids, as a create job leaves them.
  for (std::int64_t id : {live_board, gone_board}) {
    ASSERT_TRUE(db().create_board("b", std::nullopt, 0, std::nullopt, std::nullopt, id, 1, 0,
                                  std::nullopt));
  }
  for (std::int64_t id : {live_collection, gone_collection}) {
    ASSERT_TRUE(db().create_collection("c", "", 1, id));
  }
  (void)context().schedule_transient(Job{job::ProcessLogs{}}.run());
  runner_->join();

  const auto r = sync();
  ASSERT_TRUE(done(r)) << error_text(r);
  EXPECT_TRUE(board(live_board));
  EXPECT_TRUE(collection(live_collection));
  EXPECT_FALSE(board(gone_board));
  EXPECT_FALSE(collection(gone_collection));
  EXPECT_EQ(value("SELECT group_concat(obj_type || ':' || obj_id, ' ') FROM (SELECT * FROM "
                  "id_cache WHERE cache_key = 1 ORDER BY obj_type)"),
            "1:" + std::to_string(live_board) + " 2:" + std::to_string(live_collection));
}

// A service edit does not overwrite a later local edit whose push is queued, nor bring back a
// pin whose later deletion is queued, even with the service's clock an hour ahead.
TEST_F(SyncJob, NoGetOverwritesOrRevivesAnObjectWhosePushIsQueued) {
  const std::int64_t edited = service_.add_pin({.raw_text = "before"});
  const std::int64_t deleted = service_.add_pin({.raw_text = "before"});
  ASSERT_GT(sync_until_quiet(), 0);
  service_.set_clock_skew(std::chrono::hours(1));
  for (std::int64_t id : {edited, deleted}) {
    ASSERT_TRUE(service_.edit_pin(id, [](fake::Pin& p) { p.raw_text = "service edit"; }));
  }
  const std::int64_t edited_id = pin(edited)->id;
  ASSERT_TRUE(db().update_pin_basic(edited_id, std::nullopt, service_.default_board_id(),
                                    std::nullopt, "local edit", std::nullopt));
  queue_push(Job{job::RemoteUpdatePin{edited_id}});
  ASSERT_TRUE(db().delete_pin(pin(deleted)->id));
  queue_push(Job{job::RemoteDeletePin{deleted}});

  const std::string fetch = "/pins/" + std::to_string(edited) + "/raw";
  const std::size_t fetched = service_.count("GET", fetch);
  const auto r = jobs::sync::sync(context());
  ASSERT_TRUE(done(r)) << error_text(r);
  EXPECT_EQ(pin(edited)->raw_text, "local edit");
  EXPECT_FALSE(pin(deleted));
  EXPECT_EQ(service_.count("GET", fetch), fetched);
}

// An edit here made after the service's, in two orders against a sync that brings the service's
// copy: made before the sync with its change-log row not yet read (no push queued yet), and made
// while the sync fetches the copy. Either way the edit stays here and its push brings it there.
TEST_F(SyncJob, AnEditHereLaterThanTheServicesStaysWhateverTheSyncFetchesMeanwhile) {
  for (const bool during_fetch : {false, true}) {
    SCOPED_TRACE(during_fetch ? "edited during the fetch" : "edited before the sync");
    const std::int64_t p = service_.add_pin({.raw_text = "before"});
    ASSERT_GT(sync_until_quiet(), 0);
    ASSERT_TRUE(service_.edit_pin(p, [](fake::Pin& x) { x.raw_text = "service edit"; }));
    wait_two_seconds();
    const std::int64_t here = pin(p)->id;
    auto edit_here = [&] {
      return db().update_pin_basic(here, std::nullopt, service_.default_board_id(), std::nullopt,
                                   "local edit", std::nullopt);
    };
    const std::string fetch = "/pins/" + std::to_string(p) + "/raw";
    const std::size_t fetched = service_.count("GET", fetch);
    std::thread editor;
    if (during_fetch) {
      service_.slow("GET", fetch, std::chrono::seconds(2));
      editor = std::thread([&] {
        if (service_.wait_for("GET", fetch, fetched + 1)) (void)edit_here();
      });
    } else {
      ASSERT_TRUE(edit_here());
    }
    const auto r = jobs::sync::sync(context());
    if (editor.joinable()) editor.join();
    ASSERT_TRUE(done(r)) << error_text(r);
    EXPECT_EQ(service_.count("GET", fetch), fetched + (during_fetch ? 1 : 0));
    EXPECT_EQ(pin(p)->raw_text, "local edit");
    push_local_changes();
    ASSERT_GT(sync_until_quiet(), 0);
    EXPECT_EQ(service_.pin(p)->raw_text, "local edit");
    EXPECT_EQ(pin(p)->raw_text, "local edit");
    EXPECT_EQ(local_root(), server_.root());
  }
}

// A create goes out, the service makes the object and the answer is lost; a sync then sees the
// object before the create runs again. The sync leaves it to the create, which takes it: one on
// each side.
TEST_F(SyncJob, AnObjectWhoseCreateAnswerWasLostIsNotStoredTwice) {
  struct Case {
    std::string table;
    std::string path;
    std::function<std::int64_t()> local;
    std::function<Job(std::int64_t)> task;
    std::function<jobs::JobResult(Context&, std::int64_t)> create;
    std::function<std::size_t()> on_service;
  };
  const Case cases[] = {
      {"collections", "/collections/",
       [&] { return db().create_collection("Travel", "", std::nullopt, std::nullopt)->id; },
       [](std::int64_t id) { return Job{job::RemoteCreateCollection{id}}; },
       &jobs::remote::remote_create_collection,
       [&] { return service_.count("POST", "/collections/"); }},
      {"boards", "/boards/",
       [&] {
         return db()
             .create_board("Trip", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, 1, 0,
                           std::nullopt)
             ->id;
       },
       [](std::int64_t id) { return Job{job::RemoteCreateBoard{id}}; },
       &jobs::remote::remote_create_board,
       [&] { return service_.board_order().size() - 1; }},  // less the default board
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::int64_t id = c.local();
    queue_push(c.task(id));
    service_.act_then_drop("POST", c.path);
    ASSERT_FALSE(c.create(context(), id)) << "the answer was lost";
    ASSERT_EQ(c.on_service(), 1u);

    const auto r = sync();
    ASSERT_TRUE(done(r)) << error_text(r);
    const auto again = c.create(context(), id);
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_GT(sync_until_quiet(), 0);
    EXPECT_EQ(c.on_service(), 1u);
    EXPECT_EQ(value("SELECT count(*) FROM " + c.table), "1");
    EXPECT_NE(value("SELECT COALESCE(remote_id, 'null') FROM " + c.table), "null");
  }
}

// The same lost answer, with the object reached through another: a pin on the board the lost
// create made, or a board in the collection it made. The get of the pin or board waits with it
// for the create to claim its object, and the claim keeps what the service's object holds.
TEST_F(SyncJob, AContainerWhoseCreateAnswerWasLostIsNotStoredTwiceThroughItsContents) {
  // How many objects of the title the service holds.
  auto boards_titled = [&](const std::string& title) {
    std::size_t n = 0;
    for (std::int64_t id : service_.board_order()) n += service_.board(id)->title == title;
    return n;
  };
  auto collections_titled = [&](const std::string& title) {
    std::size_t n = 0;
    for (const auto& [id, c] : service_.objects().collections) n += c.title == title;
    return n;
  };
  // The service object of the title no earlier case made.
  auto made_board = [&](const std::string& title) {
    for (std::int64_t id : service_.board_order()) {
      if (service_.board(id)->title == title) return id;
    }
    return std::int64_t{0};
  };
  auto made_collection = [&](const std::string& title) {
    for (const auto& [id, c] : service_.objects().collections) {
      if (c.title == title) return id;
    }
    return std::int64_t{0};
  };
  struct Case {
    std::string table;
    std::string title;
    std::string path;
    std::function<std::int64_t(const std::string&)> local;
    std::function<Job(std::int64_t)> task;
    std::function<jobs::JobResult(Context&, std::int64_t)> create;
    std::function<std::size_t(const std::string&)> on_service;
    // Puts a pin inside the object the lost create made; the pin's service id.
    std::function<std::int64_t(const std::string&)> fill;
    // The library row of this kind that holds the stored pin.
    std::function<std::optional<std::int64_t>(const models::Pin&)> holder;
  };
  const Case cases[] = {
      {"boards", "Trip", "/boards/",
       [&](const std::string& title) {
         return db()
             .create_board(title, std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, 1, 0,
                           std::nullopt)
             ->id;
       },
       [](std::int64_t id) { return Job{job::RemoteCreateBoard{id}}; },
       &jobs::remote::remote_create_board, boards_titled,
       [&](const std::string& title) {
         return service_.add_pin({.board_id = made_board(title), .raw_text = "on it"});
       },
       [](const models::Pin& p) { return p.board_id; }},
      {"collections", "Travel", "/collections/",
       [&](const std::string& title) {
         return db().create_collection(title, "", std::nullopt, std::nullopt)->id;
       },
       [](std::int64_t id) { return Job{job::RemoteCreateCollection{id}}; },
       &jobs::remote::remote_create_collection, collections_titled,
       [&](const std::string& title) {
         const std::int64_t inside = service_.add_board({.title = "Inside " + title});
         EXPECT_TRUE(service_.edit_collection(
             made_collection(title), [&](fake::Collection& c) { c.board_ids = {inside}; }));
         return service_.add_pin({.board_id = inside, .raw_text = "inside"});
       },
       [&](const models::Pin& p) -> std::optional<std::int64_t> {
         if (!p.board_id) return std::nullopt;
         auto b = db().get_board(*p.board_id);
         if (!b || !*b) return std::nullopt;
         return (*b)->collection_id;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::int64_t id = c.local(c.title);
    queue_push(c.task(id));
    service_.act_then_drop("POST", c.path);
    ASSERT_FALSE(c.create(context(), id)) << "the answer was lost";
    ASSERT_EQ(c.on_service(c.title), 1u);
    const std::int64_t inside = c.fill(c.title);

    const auto r = sync();
    ASSERT_TRUE(done(r)) << error_text(r);
    const auto again = c.create(context(), id);
    ASSERT_TRUE(again) << again.error().text();
    // The claim's change log and the pushes it queues run before the next sync, as the
    // runner's idle pass has them do right after the create.
    push_local_changes();
    ASSERT_GT(sync_until_quiet(), 0);
    EXPECT_EQ(c.on_service(c.title), 1u);
    EXPECT_EQ(value("SELECT count(*) FROM " + c.table + " WHERE title = '" + c.title + "'"), "1");
    EXPECT_NE(value("SELECT COALESCE(remote_id, 'null') FROM " + c.table +
                    " WHERE id = " + std::to_string(id)),
              "null");
    ASSERT_TRUE(pin(inside));
    EXPECT_EQ(c.holder(*pin(inside)), id);
    EXPECT_EQ(local_root(), server_.root());
  }
}

// An upload goes out, the service makes the pin and the answer is lost; a sync then sees the
// new pin before the upload runs again. The sync leaves it to the upload, which takes it: one
// pin on each side, made once. A pin unlike the upload is stored by the same sync.
TEST_F(SyncJob, APinWhoseUploadAnswerWasLostIsNotStoredTwice) {
  const models::Pin local = uploadable_sunset();
  queue_push(Job{job::RemoteCreatePin{local.id}});
  service_.act_then_drop("POST", "/pins/");
  ASSERT_FALSE(jobs::remote::remote_create_pin(context(), local.id)) << "the answer was lost";
  ASSERT_EQ(service_.uploads().size(), 1u);
  const std::int64_t other = service_.add_pin({.raw_text = "sunrise"});

  const auto r = sync();
  ASSERT_TRUE(done(r)) << error_text(r);
  EXPECT_TRUE(pin(other));
  const auto again = jobs::remote::remote_create_pin(context(), local.id);
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_GT(sync_until_quiet(), 0);
  EXPECT_EQ(service_.uploads().size(), 1u);
  EXPECT_EQ(value("SELECT count(*) FROM pins WHERE raw_text = 'sunset'"), "1");
  EXPECT_NE(value("SELECT COALESCE(remote_id, 'null') FROM pins WHERE id = 501"), "null");
  EXPECT_EQ(local_root(), server_.root());
}

// The reverse order: the upload's answer arrives after a sync stored the service's pin as a row
// of its own (it did not take the pin for the upload's, which was edited here after it went
// out). The upload's row, with the edit, takes the service id; the sync's row goes without a
// deletion being sent for it.
TEST_F(SyncJob, AnUploadsAnswerAfterTheSyncStoredItsPinLeavesOneRow) {
  const models::Pin local = uploadable_sunset();
  // The edit made here after the upload left, before its answer is read.
  const std::int64_t made = upload_while_a_sync_stores_it(local, "", [&] {
    EXPECT_TRUE(db().update_pin_basic(501, std::nullopt, std::nullopt, std::nullopt,
                                      "sunset, edited", std::nullopt));
  });
  ASSERT_NE(made, 0);
  EXPECT_EQ(value("SELECT group_concat(id) FROM pins WHERE remote_id = " + std::to_string(made)),
            "501");
  EXPECT_EQ(value("SELECT raw_text FROM pins WHERE id = 501"), "sunset, edited");

  push_local_changes();
  ASSERT_GT(sync_until_quiet(), 0);
  EXPECT_EQ(service_.count("DELETE", "/pins/" + std::to_string(made)), 0u);
  ASSERT_TRUE(service_.pin(made));
  EXPECT_EQ(value("SELECT group_concat(id) FROM pins"), "501");
  EXPECT_EQ(local_root(), server_.root());
}

// The same order where the sync's row names the upload's own master file (one file name, one
// second): the removed row's clean-up leaves the file, which the upload's row still keeps.
TEST_F(SyncJob, TheSyncsRowThatAnUploadsAnswerRemovesTakesNotTheUploadsMasterFile) {
  const models::Pin local = uploadable_sunset();
  exec("UPDATE pins SET file_location = 1 WHERE id = 501");
  const std::filesystem::path master = context().master_root() / local.master_path();
  const std::int64_t made = upload_while_a_sync_stores_it(
      local,
      ", status = 3, file_location = 1, file_name = (SELECT file_name FROM pins WHERE id = 501), "
      "created_at = (SELECT created_at FROM pins WHERE id = 501)");
  ASSERT_NE(made, 0);
  EXPECT_EQ(value("SELECT group_concat(id) FROM pins"), "501");

  push_local_changes();
  // Every clean-up the change log queued runs now.
  for (const auto& row : rows("SELECT id FROM tasks WHERE status != 4")) {
    scheduler_.push(std::stoll(row[0]));
  }
  runner_->join();
  EXPECT_TRUE(std::filesystem::exists(master)) << master;
  ASSERT_GT(sync_until_quiet(), 0);
  EXPECT_EQ(service_.count("DELETE", "/pins/" + std::to_string(made)), 0u);
  EXPECT_EQ(value("SELECT group_concat(id) FROM pins"), "501");
  EXPECT_EQ(local_root(), server_.root());
}

// An edit made here while the upload is in flight went into the change log before the row had
// its service id, so it queued no push; storing the answer sends it, and the next sync keeps it.
TEST_F(SyncJob, AnEditMadeWhileThePinUploadsReachesTheService) {
  const models::Pin local = uploadable_sunset();
  bool edited = false;
  service_.on_objects_changed([&] {
    if (edited || service_.uploads().empty()) return;
    edited = true;
    EXPECT_TRUE(db().update_pin_basic(local.id, std::nullopt, std::nullopt, "https://a.example/",
                                      "sunset, edited", "dusk"));
  });
  const auto r = jobs::remote::remote_create_pin(context(), local.id);
  service_.on_objects_changed({});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(edited);
  const std::string made = value("SELECT remote_id FROM pins WHERE id = 501");

  push_local_changes();
  ASSERT_GT(sync_until_quiet(), 0);
  const auto there = service_.pin(std::stoll(made));
  ASSERT_TRUE(there);
  EXPECT_EQ(there->raw_text.value_or(""), "sunset, edited");
  EXPECT_EQ(there->link.value_or(""), "https://a.example/");
  EXPECT_EQ(there->tags, std::vector<std::string>{"dusk"});
  EXPECT_EQ(value("SELECT raw_text || ' ' || link || ' ' || tags FROM pins WHERE id = 501"),
            "sunset, edited https://a.example/ dusk");
  EXPECT_EQ(local_root(), server_.root());
}

// What a sync brings from the service is not sent back to it: no push is queued and the service
// gets no request but reads. Such an echo would carry the fetched copy over a newer edit made
// there meanwhile (by another library of the account). A local edit after the sync's write still
// goes out.
TEST_F(SyncJob, WhatASyncBringsIsNotSentBackOverANewerServiceEdit) {
  const std::int64_t b = service_.add_board({.title = "board"});
  const std::int64_t c = service_.add_collection({.title = "collection", .board_ids = {b}});
  const std::int64_t p = service_.add_pin({.board_id = b, .raw_text = "pin"});
  ASSERT_GT(sync_until_quiet(), 1);
  // The service's edits look newer than anything written here.
  service_.set_clock_skew(std::chrono::hours(1));
  const std::vector<Edited> cases = edited(p, b, c);
  const std::size_t before = writes();
  for (const Edited& k : cases) ASSERT_TRUE(k.edit_there(k.kind + " 1"));
  {
    // The change log takes the sync's writes in only after the second edits on the service.
    auto held = context().try_lock_log_processing();
    ASSERT_TRUE(held);
    const auto r = sync();
    ASSERT_TRUE(done(r)) << error_text(r);
    for (const Edited& k : cases) ASSERT_TRUE(k.edit_there(k.kind + " 2"));
  }
  runner_->join();
  EXPECT_EQ(value("SELECT count(*) FROM logs"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM tasks WHERE name LIKE 'remote_%'"), "0");
  ASSERT_GT(sync_until_quiet(), 0);
  for (const Edited& k : cases) {
    SCOPED_TRACE(k.kind);
    EXPECT_EQ(k.there(), k.kind + " 2");
    EXPECT_EQ(k.here(), k.kind + " 2");
  }
  EXPECT_EQ(writes(), before);
  EXPECT_EQ(local_root(), server_.root());

  expect_a_local_edit_goes_out(p, b);
}

// The collections and board order jobs bring the service's state as the sync does: none of it is
// sent back over a newer edit made there meanwhile. A local edit afterwards still goes out.
TEST_F(SyncJob, WhatTheCollectionAndOrderJobsBringIsNotSentBack) {
  const std::int64_t b = service_.add_board({.title = "board"});
  const std::int64_t other = service_.add_board({.title = "other"});
  const std::int64_t c = service_.add_collection({.title = "collection", .board_ids = {b}});
  ASSERT_GT(sync_until_quiet(), 1);
  service_.set_clock_skew(std::chrono::hours(1));
  // Another device puts the other board into the collection and the boards in another order.
  ASSERT_TRUE(service_.edit_collection(c, [&](fake::Collection& x) {
    x.title = "collection 1";
    x.board_ids = {b, other};
  }));
  ASSERT_TRUE(context().client().reorder_boards({b, other}));
  const std::size_t before = writes();
  {
    auto held = context().try_lock_log_processing();
    ASSERT_TRUE(held);
    for (auto job :
         {&jobs::sync_collections::sync_collections, &jobs::sync_collections::sync_board_orders}) {
      const auto r = job(context());
      ASSERT_TRUE(done(r)) << error_text(r);
    }
    ASSERT_TRUE(service_.edit_board(b, [](fake::Board& x) { x.title = "board 2"; }));
    ASSERT_TRUE(service_.edit_collection(c, [](fake::Collection& x) { x.title = "collection 2"; }));
  }
  EXPECT_EQ(collection(c)->title, "collection 1");
  EXPECT_EQ(board(other)->collection_id, collection(c)->id);
  EXPECT_GT(board(b)->seq, board(other)->seq);
  (void)context().schedule_transient(Job{job::ProcessLogs{}}.run());
  runner_->join();
  EXPECT_EQ(value("SELECT count(*) FROM logs"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM tasks WHERE name LIKE 'remote_%'"), "0");
  ASSERT_GT(sync_until_quiet(), 0);
  EXPECT_EQ(service_.board(b)->title, "board 2");
  EXPECT_EQ(service_.collection(c)->title, "collection 2");
  EXPECT_EQ(board(b)->title, "board 2");
  EXPECT_EQ(collection(c)->title, "collection 2");
  EXPECT_EQ(writes(), before);
  EXPECT_EQ(local_root(), server_.root());

  exec("UPDATE collections SET title = 'local title' WHERE remote_id = " + std::to_string(c));
  (void)context().schedule_transient(Job{job::ProcessLogs{}}.run());
  runner_->join();
  ASSERT_GT(sync_until_quiet(), 0);
  EXPECT_EQ(service_.collection(c)->title, "local title");
  EXPECT_EQ(local_root(), server_.root());
}

// A board deleted here with its pins kept leaves them in no board here. On the service they move
// to the account's default board, where the service keeps a pin of no board, and then the board
// goes too: nothing waits for ever, and both sides hold the pins in no board.
TEST_F(SyncJob, ABoardDeletedHereWithItsPinsKeptGoesOnTheServiceToo) {
  const std::int64_t b = service_.add_board({.title = "b"});
  const std::int64_t kept = service_.add_pin({.board_id = b, .raw_text = "kept"});
  const std::int64_t stays = service_.add_board({.title = "stays"});
  const std::int64_t elsewhere = service_.add_pin({.board_id = stays, .raw_text = "elsewhere"});
  ASSERT_GT(sync_until_quiet(), 1);
  ASSERT_TRUE(db().delete_board(board(b)->id, true));
  (void)context().schedule_transient(Job{job::ProcessLogs{}}.run());
  runner_->join();

  ASSERT_GT(sync_until_quiet(), 0);
  EXPECT_FALSE(service_.board(b));
  EXPECT_EQ(service_.pin(kept)->board_id, service_.default_board_id());
  EXPECT_EQ(service_.pin(elsewhere)->board_id, stays);
  ASSERT_TRUE(pin(kept));
  EXPECT_FALSE(pin(kept)->board_id);
  EXPECT_EQ(value("SELECT count(*) FROM tasks WHERE name LIKE 'remote_%'"), "0");
  EXPECT_EQ(local_root(), server_.root());
}

// A board deleted here while the service puts a new pin into it: its delete waits, as the service
// lists a pin, and the sync brings the board back with that pin. The user then renames it and
// moves the pin out; the old delete, for the board as it was when it went, stays void.
TEST_F(SyncJob, ABoardTheSyncBringsBackAfterItsDeletionHereStays) {
  const std::int64_t b = service_.add_board({.title = "b"});
  const std::int64_t other = service_.add_board({.title = "other"});
  service_.add_pin({.board_id = b, .raw_text = "old"});
  ASSERT_GT(sync_until_quiet(), 1);
  ASSERT_TRUE(db().delete_board(board(b)->id, false));
  const std::int64_t fresh = service_.add_pin({.board_id = b, .raw_text = "new there"});
  push_local_changes();
  ASSERT_TRUE(service_.board(b)) << "the service lists a pin in it";

  ASSERT_TRUE(done(sync()));
  ASSERT_TRUE(board(b));
  ASSERT_TRUE(pin(fresh));
  ASSERT_TRUE(db().update_board(
      board(b)->id, models::UpdateBoardTitle{"b kept", "b kept", util::current_time()}));
  ASSERT_TRUE(db().update_pin_basic(pin(fresh)->id, board(other)->id, other, std::nullopt,
                                    "new there", std::nullopt));
  push_local_changes();

  ASSERT_GT(sync_until_quiet(), 0);
  ASSERT_TRUE(service_.board(b));
  EXPECT_EQ(service_.board(b)->title, "b kept");
  ASSERT_TRUE(board(b));
  EXPECT_EQ(board(b)->title, "b kept");
  EXPECT_EQ(service_.pin(fresh)->board_id, other);
  EXPECT_EQ(value("SELECT count(*) FROM tasks WHERE name LIKE 'remote_%'"), "0");
  EXPECT_EQ(local_root(), server_.root());
}

// A pin moved here into a board the service has just deleted: the move cannot land there. The pin
// goes once to the account's default board, where the service keeps a pin of no board, and is
// in no board here: both sides agree, and no pass sends it again.
TEST_F(SyncJob, APinMovedHereIntoABoardGoneOnTheServiceSettlesInTheDefaultBoard) {
  const std::int64_t b = service_.add_board({.title = "b"});
  const std::int64_t c = service_.add_board({.title = "c"});
  const std::int64_t p = service_.add_pin({.board_id = b, .raw_text = "moved"});
  ASSERT_GT(sync_until_quiet(), 1);
  ASSERT_TRUE(service_.remove_board(c));
  ASSERT_TRUE(
      db().update_pin_basic(pin(p)->id, board(c)->id, c, std::nullopt, "moved", std::nullopt));
  push_local_changes();

  ASSERT_GT(sync_until_quiet(), 0);
  EXPECT_EQ(service_.pin(p)->board_id, service_.default_board_id());
  EXPECT_FALSE(pin(p)->board_id);
  EXPECT_EQ(pin(p)->remote_board_id, service_.default_board_id());
  EXPECT_FALSE(board(c));
  EXPECT_EQ(value("SELECT count(*) FROM tasks WHERE name LIKE 'remote_%'"), "0");
  EXPECT_EQ(local_root(), server_.root());
  const std::size_t sent = service_.count("POST", "/pins/" + std::to_string(p) + "/");
  EXPECT_EQ(sync_until_quiet(), 1);
  EXPECT_EQ(service_.count("POST", "/pins/" + std::to_string(p) + "/"), sent);
}

// The service's clock runs behind this machine's. What a sync stores carries the time of its last
// change on the service, so a service edit made after the fetch, within the skew, is still the
// newer one on both sides: it is taken here, not overwritten by the stored copy. A local edit
// still goes out.
TEST_F(SyncJob, AServiceEditAfterAFetchIsTakenWhenTheServicesClockIsBehind) {
  service_.set_clock_skew(-std::chrono::hours(1));
  const std::int64_t b = service_.add_board({.title = "board"});
  const std::int64_t c = service_.add_collection({.title = "collection", .board_ids = {b}});
  const std::int64_t p = service_.add_pin({.board_id = b, .raw_text = "pin"});
  ASSERT_GT(sync_until_quiet(), 1);
  const std::vector<Edited> cases = edited(p, b, c);
  const std::size_t before = writes();
  for (const std::string round : {" 1", " 2"}) {
    SCOPED_TRACE(round);
    for (const Edited& k : cases) ASSERT_TRUE(k.edit_there(k.kind + round));
    ASSERT_GT(sync_until_quiet(), 1);
    for (const Edited& k : cases) {
      SCOPED_TRACE(k.kind);
      EXPECT_EQ(k.there(), k.kind + round);
      EXPECT_EQ(k.here(), k.kind + round);
    }
  }
  EXPECT_EQ(writes(), before);
  EXPECT_EQ(local_root(), server_.root());

  expect_a_local_edit_goes_out(p, b);
}

// Of an edit here and one on the service, the later in real time wins on both sides, whatever
// the service's clock says: it runs an hour behind or ahead of this machine's, and the edit here
// is still queued for the service when the sync runs (then its push sends what the sync left).
// A deletion here counts as an edit.
TEST_F(SyncJob, TheLaterOfTwoEditsWinsWhateverTheServicesClockSays) {
  using std::chrono::hours;
  struct Case {
    std::string name;
    hours skew;
    bool delete_here;
    bool here_later;
  };
  const Case cases[] = {
      {"behind, the edit here later", hours(-1), false, true},
      {"behind, the service's edit later", hours(-1), false, false},
      {"ahead, the edit here later", hours(1), false, true},
      {"ahead, the service's edit later", hours(1), false, false},
      {"behind, the deletion here later", hours(-1), true, true},
      {"ahead, the service's edit after the deletion here", hours(1), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.set_clock_skew(c.skew);
    const std::int64_t p = service_.add_pin({.raw_text = "start", .link = "https://example.org"});
    ASSERT_GT(sync_until_quiet(), 0);
    ASSERT_TRUE(pin(p));
    auto edit_there = [&] {
      ASSERT_TRUE(service_.edit_pin(p, [](fake::Pin& x) { x.raw_text = "there"; }));
    };
    auto edit_here = [&] {
      // An edit that the service's edit follows does not reach it before the sync runs: its push
      // meets a gateway's page at every try until then (its retries come due meanwhile).
      if (!c.here_later) {
        service_.fail(c.delete_here ? "DELETE" : "POST", "/pins/*", gateway_page(), 1000);
      }
      const models::Pin now = *pin(p);
      if (c.delete_here) {
        ASSERT_TRUE(db().delete_pin(now.id));
      } else {
        ASSERT_TRUE(
            db().update_pin_basic(now.id, now.board_id, now.remote_board_id, "", "here", now.tags));
      }
      // The change log takes it in: the tree's leaf and the queued push, which waits.
      (void)context().schedule_transient(Job{job::ProcessLogs{}}.run());
      runner_->join();
    };
    if (c.here_later) {
      edit_there();
      wait_two_seconds();
      edit_here();
    } else {
      edit_here();
      wait_two_seconds();
      edit_there();
    }
    service_.clear_knobs();
    const auto r = sync();
    ASSERT_TRUE(done(r)) << error_text(r);
    ASSERT_GT(sync_until_quiet(), 0);
    if (c.delete_here && c.here_later) {
      EXPECT_FALSE(service_.pin(p));
      EXPECT_FALSE(pin(p));
    } else {
      const std::string want = c.here_later ? "here" : "there";
      ASSERT_TRUE(service_.pin(p));
      ASSERT_TRUE(pin(p));
      EXPECT_EQ(service_.pin(p)->raw_text, want);
      EXPECT_EQ(pin(p)->raw_text, want);
      // The winner's whole record: the link cleared here goes too.
      EXPECT_EQ(service_.pin(p)->link.value_or(""), c.here_later ? "" : "https://example.org");
      EXPECT_EQ(pin(p)->link.value_or(""), c.here_later ? "" : "https://example.org");
    }
    EXPECT_EQ(local_root(), server_.root());
  }
}

// An edit here that wins over an earlier one on the service gives the service the whole of its
// record: the cover the service set on the board and the link it set on the pin, which the
// library never had, go there too, instead of staying on one side only (or being taken here).
TEST_F(SyncJob, AnEditHereThatWinsGivesTheServiceItsWholeRecord) {
  service_.set_clock_skew(-std::chrono::hours(1));
  const std::int64_t b = service_.add_board({.title = "board"});
  const std::int64_t p = service_.add_pin({.board_id = b, .raw_text = "pin"});
  ASSERT_GT(sync_until_quiet(), 1);
  ASSERT_TRUE(board(b) && pin(p));
  ASSERT_FALSE(pin(p)->link);
  ASSERT_TRUE(service_.edit_board(b, [&](fake::Board& x) { x.cover_pin_id = p; }));
  ASSERT_TRUE(service_.edit_pin(p, [](fake::Pin& x) { x.link = "https://example.org/there"; }));
  wait_two_seconds();
  // Both pushes meet a gateway's page and wait: the sync finds the edits here newer.
  service_.fail("POST", "/boards/*", gateway_page());
  service_.fail("POST", "/pins/*", gateway_page());
  const models::Board here = *board(b);
  ASSERT_TRUE(db().update_board_basic(here.id, "board, renamed here", std::nullopt, here.is_private,
                                      std::nullopt, here.seq, here.cover_id));
  const models::Pin mine = *pin(p);
  ASSERT_TRUE(db().update_pin_basic(mine.id, mine.board_id, mine.remote_board_id, std::nullopt,
                                    "pin, edited here", mine.tags));
  (void)context().schedule_transient(Job{job::ProcessLogs{}}.run());
  runner_->join();

  const auto r = sync();
  ASSERT_TRUE(done(r)) << error_text(r);
  ASSERT_GT(sync_until_quiet(), 0);
  EXPECT_EQ(service_.board(b)->title, "board, renamed here");
  EXPECT_FALSE(service_.board(b)->cover_pin_id);
  EXPECT_FALSE(board(b)->cover_id);
  EXPECT_EQ(service_.pin(p)->raw_text, "pin, edited here");
  EXPECT_EQ(service_.pin(p)->link.value_or(""), "");
  EXPECT_EQ(pin(p)->link.value_or(""), "");
  EXPECT_EQ(local_root(), server_.root());
}

// After a refresh the client holds a pair the stored account does not: the sync server gets the
// client's.
TEST_F(SyncJob, SyncServerRequestsCarryTheClientsCurrentToken) {
  service_.add_pin({.raw_text = "p"});
  service_.expire_access_tokens();
  const fake::TokenPair fresh = service_.issue_tokens();
  context().client().inner().set_token({fresh.access_token, fresh.refresh_token});

  const auto r = sync();
  ASSERT_TRUE(done(r)) << error_text(r);
  std::size_t carried = 0;
  for (const auto& request : service_.requests()) {
    if (!request.path.starts_with("/hashtree/")) continue;
    EXPECT_EQ(*request.header("authorization"), "Bearer " + fresh.access_token);
    ++carried;
  }
  EXPECT_GT(carried, 0u);
}

// The service's clock runs behind this machine's, so its deletions look older than the copies
// stored here, and the comparison asks to push them. The service no longer has them: they go here
// as the service's deletions, instead of updates that could never land.
TEST_F(SyncJob, APostOfAnObjectTheServiceNoLongerHasSettlesItAsDeleted) {
  const std::int64_t b = service_.add_board({.title = "b"});
  const std::int64_t shelf = service_.add_collection({.title = "c", .description = "d"});
  const std::int64_t p = service_.add_pin({.raw_text = "p"});
  service_.add_pin({.raw_text = "stays"});
  ASSERT_GT(sync_until_quiet(), 1);
  ASSERT_TRUE(board(b) && collection(shelf) && pin(p));
  service_.set_clock_skew(-std::chrono::hours(1));
  ASSERT_TRUE(service_.remove_board(b));
  ASSERT_TRUE(service_.remove_collection(shelf));
  ASSERT_TRUE(service_.remove_pin(p));

  EXPECT_GT(sync_until_quiet(), 1);
  EXPECT_FALSE(board(b));
  EXPECT_FALSE(collection(shelf));
  EXPECT_FALSE(pin(p));
  EXPECT_EQ(value("SELECT count(*) FROM tasks WHERE name LIKE 'remote_update%'"), "0");
  EXPECT_EQ(local_root(), server_.root());
}

// An access token the service now refuses as expired: the sync server refuses it too, and the
// run refreshes the pair once and goes on, as every call of the API client does.
TEST_F(SyncJob, AnExpiredTokenIsRefreshedOnceAndTheRunGoesOn) {
  const std::int64_t a = service_.add_pin({.raw_text = "a"});
  service_.expire_access_tokens();

  const auto r = sync();
  ASSERT_TRUE(done(r)) << error_text(r);
  EXPECT_EQ(service_.refreshes(), 1u);
  EXPECT_TRUE(pin(a));
  EXPECT_EQ(sync_until_quiet(), 1);
  EXPECT_EQ(local_root(), server_.root());
}

// A tree that has only had single leaves written is not compared: its root covers part of the
// library. The run rebuilds it first, and finds nothing to do.
// The service refuses a token request signed with a time far from its own clock: the client
// signs with the service's time, as its replies' dates show it, so a refresh still goes through
// with the service's clock an hour off this machine's.
TEST_F(SyncJob, AnExpiredTokenIsRefreshedWhateverTheServicesClockSays) {
  const std::int64_t a = service_.add_pin({.raw_text = "a"});
  for (const auto skew : {-std::chrono::hours(1), std::chrono::hours(1)}) {
    SCOPED_TRACE(skew.count());
    service_.set_clock_skew(skew);
    service_.expire_access_tokens();
    const std::size_t refreshes = service_.refreshes();
    const auto r = sync();
    ASSERT_TRUE(done(r)) << error_text(r);
    EXPECT_EQ(service_.refreshes(), refreshes + 1);
  }
  EXPECT_TRUE(pin(a));
  EXPECT_EQ(sync_until_quiet(), 1);
}

TEST_F(SyncJob, ATreeNeverRebuiltIsRebuiltBeforeItIsCompared) {
  const std::int64_t first = service_.add_pin({.raw_text = "first"});
  const std::int64_t second = service_.add_pin({.raw_text = "second"});
  // The library holds both pins (an import without the tree), the tree one leaf.
  for (std::int64_t id : {first, second}) {
    models::Pin p = models::Pin::empty();
    p.remote_id = id;
    p.remote_board_id = service_.default_board_id();
    p.raw_text = id == first ? "first" : "second";
    p.file_name = "f.jpg";
    ASSERT_TRUE(db().create_pin(p));
  }
  ASSERT_TRUE(synchronizer_.insert({job::RemoteId::Pin{second}}));
  ASSERT_TRUE(synchronizer_.update());
  EXPECT_FALSE(synchronizer_.is_ready());

  const auto r = jobs::sync::sync(context());
  ASSERT_TRUE(done(r)) << error_text(r);
  EXPECT_EQ(service_.count("GET", "/hashtree/segment"), 0u);
  EXPECT_EQ(local_root(), server_.root());
  EXPECT_TRUE(synchronizer_.is_ready());
}

TEST_F(SyncJob, WithoutAnAccountOrATokenARunEndsBeforeAnyRequest) {
  struct Case {
    const char* name;
    bool keep_account;
  };
  for (const Case c : {Case{"no token", true}, Case{"no account", false}}) {
    SCOPED_TRACE(c.name);
    context().client().inner().tokens().clear();
    if (!c.keep_account) exec("DELETE FROM kvs WHERE k = 'auth'");
    const std::size_t before = service_.requests().size();
    const auto r = jobs::sync::sync(context());
    EXPECT_TRUE(done(r)) << error_text(r);
    EXPECT_EQ(service_.requests().size(), before);
    EXPECT_FALSE(context().is_syncing());
  }
}

TEST_F(SyncJob, ARunThatFindsTheFlagSetLeavesItToTheOtherRun) {
  context().set_syncing(true);
  const auto r = jobs::sync::sync(context());
  EXPECT_TRUE(done(r)) << error_text(r);
  EXPECT_TRUE(context().is_syncing());
  EXPECT_TRUE(service_.requests().empty());
}

// Failures of the tree phase end the run with an error, nothing of the lists applied, and the
// flag cleared.
TEST_F(SyncJob, ServerFailuresEndTheRunWithTheFlagCleared) {
  const std::int64_t p = service_.add_pin({.raw_text = "p"});
  const std::string bad_leaf = R"({"segment": 1, "nodes": [{"id": "zz", "ts": 1, "hash": "00"}]})";
  struct Case {
    const char* path;
    tuvel_test::net::Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {"/hashtree/buckets", tuvel_test::net::Reply::json(200, R"({"error": "busy"})"),
       R"(Sync error: String("busy"))"},
      {"/hashtree/buckets", tuvel_test::net::Reply::json(200, R"({"error": null})"),
       "Sync error: Null"},
      {"/hashtree/segment", tuvel_test::net::Reply::text(502, "<html>Bad gateway</html>"),
       "Http error: "},
      {"/hashtree/segment", tuvel_test::net::Reply::json(200, bad_leaf),
       "Sync error: Invalid leaf id from sync server: zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    service_.fail("GET", c.path, c.reply);
    const auto r = jobs::sync::sync(context());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    EXPECT_FALSE(context().is_syncing());
    EXPECT_FALSE(pin(p));
  }
  const auto r = sync();
  EXPECT_TRUE(done(r)) << error_text(r);
  EXPECT_TRUE(pin(p));
}

}  // namespace
}  // namespace tuvel_library
