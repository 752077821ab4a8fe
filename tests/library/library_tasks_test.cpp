// The library's job starters with their options, its start-up work, the account and sync
// operations, and the preferences with a new master folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "fakes/test_log.h"
#include "library/jobs/fake_channel.h"
#include "library/library_ops.h"
#include "library/util/time.h"

namespace tuvel_library {
namespace {

using testing::LibraryOps;
using tuvel_nuvolk::models::Auth;

// Each case is judged by two readings: queued() gives what the scheduler hands out without
// waiting, and the tasks table gives what was stored. A "memory" text with no row is a task that
// was never stored. Rows at p1 or p2 appear only in the second reading, since queued() does not
// get them here, while p0 rows appear in both. The "twice" cases show which starters reuse a
// pending task: clear_masters returns the same id and leaves one row, export_board gives two ids
// and two rows.
TEST_F(LibraryOps, EachStarterSchedulesItsJobWithItsOptions) {
  add_pin(1, std::nullopt);
  // The refresh_thumb case reads this value back: 31 becomes 27, so the bit worth 4 is cleared and
  // the other bits stay.
  exec("UPDATE pins SET status = 31");
  struct Case {
    std::string what;
    std::function<void()> start;
    std::vector<std::string> queued;
    std::vector<std::string> stored;
  };
  // The ids are deliberately out of order, because the job must keep the caller's order: {3, 1} is
  // stored as ["3","1"], with each id written as a string.
  const std::vector<std::int64_t> pins = {3, 1};
  const std::vector<Case> cases = {
      {"schedule_logs_job",
       [&] { lib().schedule_logs_job(); },
       {R"(memory {"type":"process_logs"})"},
       {}},
      {"sync_auth",
       [&] { ASSERT_TRUE(lib().sync_auth()); },
       {R"(memory {"type":"sync_auth"})"},
       {}},
      {"initial_sync",
       [&] { lib().initial_sync(); },
       {R"(stored {"type":"initial_sync"})"},
       {R"({"type":"initial_sync"} p0)"}},
      {"refetch_thumbs, twice",
       [&] { lib().refetch_thumbs(), lib().refetch_thumbs(); },
       {},
       {R"({"type":"initial_fetch_thumbs"} p1 long)"}},
      {"rebuild_index, twice",
       [&] { lib().rebuild_index(), lib().rebuild_index(); },
       {},
       {R"({"type":"index_rebuild"} p1)"}},
      {"rebuild_hashtree",
       [&] { lib().rebuild_hashtree(); },
       {},
       {R"({"type":"hash_tree_rebuild"} p1)"}},
      {"download_masters",
       [&] { ASSERT_TRUE(lib().download_masters({}, true)); },
       {R"(stored {"pins":{"pin_ids":[],"type":"pins"},"progress":true,"type":"download_master"})"},
       {R"({"pins":{"pin_ids":[],"type":"pins"},"progress":true,"type":"download_master"} p0)"}},
      {"clear_masters, twice",
       [&] { EXPECT_EQ(*lib().clear_masters(1), *lib().clear_masters(1)); },
       {R"(stored {"level":1,"type":"clear_masters"})"},
       {R"({"level":1,"type":"clear_masters"} p0)"}},
      {"export_board, twice",
       [&] { EXPECT_NE(*lib().export_board(7, "/out"), *lib().export_board(7, "/out")); },
       std::vector<std::string>(2,
                                R"(stored {"board_id":"7","path":"/out","type":"export_board"})"),
       std::vector<std::string>(2, R"({"board_id":"7","path":"/out","type":"export_board"} p0)")},
      {"export_pins",
       [&] { ASSERT_TRUE(lib().export_pins(pins, "/out")); },
       {R"(stored {"path":"/out","pin_ids":["3","1"],"type":"export_pins"})"},
       {R"({"path":"/out","pin_ids":["3","1"],"type":"export_pins"} p0)"}},
      {"refresh_thumb",
       [&] {
         // The number returned is the id of the stored task, not of the pin, so it can look up the
         // row. For a pin that does not exist the next case gets 0, which stands for no task and
         // is not an error.
         auto id = lib().refresh_thumb(1);
         ASSERT_TRUE(id);
         EXPECT_EQ(value("SELECT name FROM tasks WHERE id = " + std::to_string(*id)),
                   "make_thumbnail");
         EXPECT_EQ(value("SELECT status FROM pins"), "27");
       },
       {R"(memory {"type":"process_logs"})"},
       {R"({"pin_id":"1","type":"make_thumbnail"} p2)"}},
      {"refresh_thumb, missing pin", [&] { EXPECT_EQ(lib().refresh_thumb(9), 0); }, {}, {}},
      {"retry_task, missing task",
       [&] { EXPECT_EQ(lib().retry_task(9, jobs::Job{jobs::job::Sync{}}), false); },
       {},
       {}},
  };
  for (const Case& c : cases) {
    // Rows of the case before must go first, otherwise they would show up in this case's list, and
    // a starter that reuses a pending task could find one there.
    exec("DELETE FROM tasks");
    c.start();
    // Reading the queue leaves the rows in place, so the table can still be compared afterwards.
    EXPECT_EQ(queued(), c.queued) << c.what;
    std::vector<std::string> stored;
    for (const auto& row : rows("SELECT data, priority, is_long FROM tasks ORDER BY id")) {
      // A row is flattened to its data, its priority and a mark for long tasks, for example
      // {"type":"initial_fetch_thumbs"} p1 long.
      stored.push_back(row[0] + " p" + row[1] + (row[2] == "1" ? " long" : ""));
    }
    EXPECT_EQ(stored, c.stored) << c.what;
  }
}

// The starters the front end gets no answer from log a task that cannot be stored.
TEST_F(LibraryOps, AStarterWithoutAnAnswerLogsATaskItCouldNotStore) {
  tuvel_test::use_test_log();
  // The trigger aborts each insert into tasks, so storing fails inside SQLite while the rest of
  // the database keeps working.
  exec("CREATE TRIGGER refuse_tasks BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'full'); END");
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"the thumbnail refetch", [&] { lib().refetch_thumbs(); }},
      {"the index rebuild", [&] { lib().rebuild_index(); }},
      {"the hash tree rebuild", [&] { lib().rebuild_hashtree(); }},
  };
  for (const auto& [what, start] : cases) {
    // The log keeps growing over the cases, so only the text added after this offset is searched.
    // Without it, the ERROR of the first case would satisfy the later ones.
    const std::size_t at = tuvel_test::test_log_text().size();
    start();
    const std::string logged = tuvel_test::test_log_text().substr(at);
    EXPECT_NE(logged.find("ERROR"), std::string::npos) << what << ": " << logged;
    EXPECT_NE(logged.find("Failed to schedule " + what), std::string::npos) << logged;
  }
}

TEST_F(LibraryOps, CreatePinStoresOneTaskAndNoPin) {
  // The call answers with a task id. The pin itself does not exist yet, as the empty pins table
  // shows, so a caller must not use this number as a pin id.
  auto id = lib().create_pin(models::CreatePinData::from_path("/pictures/a.png", std::nullopt));
  ASSERT_TRUE(id);
  EXPECT_EQ(value("SELECT name FROM tasks WHERE id = " + std::to_string(*id)), "create_pin");
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "0");
  EXPECT_EQ(queued().size(), 1u) << "the create_pin task only";
}

TEST_F(LibraryOps, InitReplacesAStoredStartUpTaskByOneInMemory) {
  // This puts a start-up task into the table, as one left from an earlier run would be.
  ASSERT_TRUE(scheduler_.maybe_schedule(jobs::Job{jobs::job::Init{}}.run()));
  // The result is dropped on purpose: emptying the queue keeps the stored task out of the list
  // compared after init().
  queued();
  lib().init();
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");
  EXPECT_EQ(queued(), std::vector<std::string>{R"(memory {"type":"init"})"});
  // queued() took the first in-memory task from the queue but did not remove it from the
  // scheduler, so a second init() brings the count to 2. Only the stored task is replaced.
  lib().init();
  EXPECT_EQ(scheduler_.transient_task_count(), 2u) << "an earlier turn's task stays";
}

TEST_F(LibraryOps, SyncStartsOnlyOnceTheFirstImportHasFinished) {
  // Being signed out is a success that holds no task id, not an error.
  EXPECT_EQ(lib().sync(), std::nullopt) << "signed out";
  sign_in();
  const std::vector<std::pair<std::string, bool>> statuses = {
      {"", false},
      {R"({"status":"init"})", false},
      {R"({"status":"importing"})", false},
      {"not json", false},
      {R"({"status":"synced","timestamp":5})", true},
      {R"({"status":"ready","timestamp":6})", true},
  };
  // The tasks table is not cleared between these statuses, unlike the status row, so a sync task
  // started for one status is still pending at the next.
  for (const auto& [stored, starts] : statuses) {
    exec("DELETE FROM kvs WHERE k = 'config.library.status'");
    // An empty text stands for no status row at all, rather than a row with an empty value.
    if (!stored.empty()) {
      exec("INSERT INTO kvs VALUES ('config.library.status', '" + stored + "')");
    }
    auto id = lib().sync();
    // A missing, unfinished or unreadable status still gives a successful result; only the id
    // inside it is absent.
    ASSERT_TRUE(id) << stored;
    EXPECT_EQ(id->has_value(), starts) << stored;
    if (starts) {
      EXPECT_EQ(*lib().sync(), *id) << "the pending task stands for the next request";
    }
  }
  // Both "synced" and "ready" start a sync, yet one row remains, because the "ready" turn got the
  // task already pending from the "synced" turn.
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE name = 'sync'"), "1");
}

TEST_F(LibraryOps, SavingTheAccountStoresOnlyChangesAndTheFirstSignInStartsUp) {
  exec("INSERT INTO kvs VALUES ('config.offline.settings', 'true')");
  // The fixture's library was built before the setting was inserted, so a new one is built with a
  // config that finds it.
  library_.emplace(dir_.path(), builder().build(), nullptr);
  ASSERT_TRUE(lib().config().offline_mode());

  Auth first;
  first.access_token = "a1";
  first.refresh_token = "r1";
  first.user_id = 42;
  first.username = "someone";
  ASSERT_TRUE(lib().save_auth(first));
  EXPECT_FALSE(lib().config().offline_mode());
  EXPECT_EQ(value("SELECT v FROM kvs WHERE k = 'config.offline.settings'"), "false");
  // The start-up task of a first sign-in is stored at p0, whereas init() queues its own in memory
  // only.
  EXPECT_EQ(stored_tasks(), std::vector<std::string>{R"({"type":"init"} p0)"});
  EXPECT_EQ(lib().get_credential(), first);

  // The same record again: nothing happens.
  exec("DELETE FROM tasks");
  // The setting is turned back behind the library's back as a marker. Had either of the next two
  // saves counted as a first sign-in, it would have become "false" again; the last check finds it
  // still "true".
  exec("UPDATE kvs SET v = 'true' WHERE k = 'config.offline.settings'");
  ASSERT_TRUE(lib().save_auth(first));
  // A new token pair without a refresh token keeps the stored one, and is no first sign-in.
  Auth refreshed = first;
  refreshed.access_token = "a2";
  // With the refresh token absent, the stored result is a mixed pair: the new "a2" beside the kept
  // "r1".
  refreshed.refresh_token.reset();
  ASSERT_TRUE(lib().save_auth(refreshed));
  EXPECT_EQ(lib().get_token(), (tuvel_nuvolk::client::Token{"a2", "r1"}));
  // The running API client uses the stored pair from now on.
  EXPECT_EQ(lib().get_client().get_token(), (tuvel_nuvolk::client::Token{"a2", "r1"}));
  EXPECT_EQ(stored_tasks(), std::vector<std::string>{});
  EXPECT_EQ(value("SELECT v FROM kvs WHERE k = 'config.offline.settings'"), "true");
}

// An account answer read before a refresh (a user reading that crossed it) brings the pair the
// refresh replaced, which the service has spent: its other fields are stored, the live pair stays.
TEST_F(LibraryOps, AnAccountThatCrossedARefreshKeepsTheRefreshedPair) {
  library_.emplace(dir_.path(), builder().build(), nullptr);
  Auth first;
  first.access_token = "access-1";
  first.refresh_token = "refresh-1";
  first.user_id = 42;
  first.username = "someone";
  ASSERT_TRUE(lib().save_auth(first));
  // This replaces the pair directly in the authenticator, so the local record still holds the
  // first pair and becomes the outdated answer.
  ASSERT_TRUE(lib().get_context().auth().update_token({"access-2", "refresh-2"}));

  Auth crossed = first;
  crossed.username = "renamed";
  // The save has to merge by field: the name "renamed" is taken from this record, while its pair
  // "access-1" and "refresh-1" is passed over for the stored second pair.
  ASSERT_TRUE(lib().save_auth(crossed));
  EXPECT_EQ(lib().get_token(), (tuvel_nuvolk::client::Token{"access-2", "refresh-2"}));
  EXPECT_EQ(lib().get_credential()->username, "renamed");
  // A new pair that no refresh replaced is taken as it comes.
  Auth signed_in = crossed;
  signed_in.access_token = "access-3";
  signed_in.refresh_token = "refresh-3";
  ASSERT_TRUE(lib().save_auth(signed_in));
  EXPECT_EQ(lib().get_token(), (tuvel_nuvolk::client::Token{"access-3", "refresh-3"}));
}

TEST_F(LibraryOps, PausingSyncGoesOutOnlyWhileTheChannelIsConnected) {
  // The test keeps its own pointer to the channel, so it can change the connection state while the
  // library is using it.
  auto channel = std::make_shared<testing::FakeChannel>();
  library_.emplace(dir_.path(), builder().websocket(channel).build(), nullptr);
  using Message = ws::protocol::Message;
  // True means the message went out. A channel that is down gives false, and a connected channel
  // that refuses the message gives an error, so callers can tell the two apart.
  EXPECT_EQ(lib().pause_sync(), true);
  EXPECT_EQ(lib().resume_sync(), true);
  EXPECT_EQ(channel->sent, (std::vector<Message>{{Message::PauseSync{}}, {Message::ResumeSync{}}}));
  channel->connected = false;
  EXPECT_EQ(lib().pause_sync(), false);
  channel->connected = true;
  channel->refuse = true;
  auto failed = lib().resume_sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), error::Kind::Send);
  // Still the two messages from the start: neither the call while disconnected nor the refused one
  // added anything.
  EXPECT_EQ(channel->sent.size(), 2u);
}

// Signing out ends the session: the account is gone and no request carries its tokens.
TEST_F(LibraryOps, LogoutForgetsTheAccountAndTheClientsTokens) {
  sign_in();
  ASSERT_TRUE(lib().get_client().get_token());
  ASSERT_TRUE(lib().logout());
  EXPECT_EQ(lib().get_credential(), std::nullopt);
  EXPECT_EQ(value("SELECT COUNT(*) FROM kvs WHERE k = 'auth'"), "0");
  EXPECT_TRUE(lib().get_context().is_in_offline_mode());
  // This asks the same running client, with no new library built in between, so the tokens must be
  // gone from memory as well as from the table.
  EXPECT_EQ(lib().get_client().get_token(), std::nullopt);
}

TEST_F(LibraryOps, OperationsWithoutTheirHandleFailAndSayWhichIsMissing) {
  // The lambda is generic because the operations return results with different value types; it
  // reduces each to its error text, or "(done)" on success.
  const auto text = [](const auto& r) { return r ? std::string("(done)") : r.error().text(); };
  EXPECT_EQ(text(lib().pause_sync()), "Unknown situation: \"WebSocket Client is not initialized\"");
  EXPECT_EQ(text(lib().start_heartbeat()), "Unknown situation: \"Event bus is not initialized\"");
  // The account is checked before the channel, so the missing client goes unnoticed here. After
  // sign_in() the same call gets past that check and reports it.
  EXPECT_EQ(text(lib().ws_reconnect()), "(done)") << "signed out: nothing to reconnect";
  sign_in();
  EXPECT_EQ(text(lib().ws_reconnect()),
            "Unknown situation: \"WebSocket Client is not initialized\"");
}

TEST_F(LibraryOps, ShutdownStoresTheClientsRefreshedTokens) {
  sign_in();
  EXPECT_EQ(lib().get_client().get_token(), (tuvel_nuvolk::client::Token{"a1", "r1"}));
  // Only the client's copy changes here. The database keeps "a1" and "r1" until shutdown() writes
  // the client's pair back.
  lib().get_client().inner().set_token({"a2", "r2"});
  ASSERT_TRUE(lib().shutdown());
  // A new Authenticator over the database shows what was stored, not what the library holds in
  // memory. The user id is still 42, so the account survives the change of tokens.
  EXPECT_EQ(Authenticator(db()).get_token(), (tuvel_nuvolk::client::Token{"a2", "r2"}));
  EXPECT_EQ(Authenticator(db()).get_credential()->user_id, 42);
}

TEST_F(LibraryOps, ShutdownCommitsTheIndexAndStoresNoAccountWhenSignedOut) {
  models::Pin pin = models::Pin::empty();
  pin.id = 5;
  pin.raw_text = "harbour";
  // The pin goes straight into the index that the library was built with, without a commit, so a
  // search cannot see it until shutdown() commits.
  ASSERT_TRUE(indexing_.index_pin(pin));
  const store::Query query = store::Query::builder().keyword("harbour").build();
  EXPECT_EQ(lib().index_search_pins(query), std::vector<std::int64_t>{}) << "not committed yet";
  ASSERT_TRUE(lib().shutdown());
  EXPECT_EQ(lib().index_search_pins(query), std::vector<std::int64_t>{5});
  // With no account there is nothing to write back, and shutdown() must not create an empty
  // account row.
  EXPECT_EQ(value("SELECT COUNT(*) FROM kvs WHERE k = 'auth'"), "0");
}

// The old masters folder is removed with everything left in it once its files have moved, so a
// new one inside it would be lost with it; a relative one would depend on the working folder.
TEST_F(LibraryOps, ANewMasterFolderIsAbsoluteOutsideTheOldOneAndWaitsForTheMove) {
  namespace fs = std::filesystem;
  const fs::path root = lib().master_root();
  fs::create_directories(root);
  // A path through this link looks as if it lies outside the masters folder but leads into it, so
  // comparing path texts alone would accept it.
  fs::create_directory_symlink(root, dir_ / "into-masters");
  struct Case {
    std::string master_dir;
    bool moves;
  };
  // The refused paths cover a relative folder, a plain subfolder, one reached through "..", one
  // reached through the link, and the base folder whose "nuvolk/masters" is the current root.
  const std::vector<Case> cases = {
      {(dir_ / "elsewhere").string(), true},
      {"relative/folder", false},
      {(root / "inside").string(), false},
      {(root / ".." / "masters" / "x").string(), false},
      {(dir_ / "into-masters" / "x").string(), false},
      {dir_.path().string(), false},  // the folder it is already
  };
  for (const Case& c : cases) {
    exec("DELETE FROM tasks");
    auto object = json::parse(R"({"offline_mode":false,"master_dir":")" + c.master_dir + R"("})");
    ASSERT_TRUE(object);
    lib().set_preferences(std::move(*object));
    // The root stays the same for accepted and refused folders alike. A refused folder gives the
    // caller no error; it shows only in the absence of a task.
    EXPECT_EQ(lib().master_root(), root) << c.master_dir << ": the folder switches after the move";
    EXPECT_FALSE(lib().get_preferences().offline_mode()) << "the rest of the object applies";
    if (!c.moves) {
      EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0") << c.master_dir;
      continue;
    }
    // The chosen folder is only a base: files go to "nuvolk/masters" below it, and the job carries
    // that full path.
    const fs::path to = fs::path(c.master_dir) / "nuvolk" / "masters";
    EXPECT_EQ(rows("SELECT data FROM tasks"),
              (testing::Rows{{R"({"from_path":")" + root.string() + R"(","to_path":")" +
                              to.string() + R"(","type":"change_master_dir"})"}}));
    // julianday counts in days, so the difference times 86400 gives seconds. Rounding comes before
    // the cast because the cast cuts off fractions, and 59.9999 would otherwise read as 59.
    EXPECT_EQ(value("SELECT CAST(ROUND((julianday(run_at) - julianday(created_at)) * 86400) AS "
                    "INT) FROM tasks"),
              "60");
    EXPECT_EQ(queued(), std::vector<std::string>{}) << "due in a minute";
  }

  exec("DELETE FROM tasks");
  // An object without master_dir leaves the folder alone and queues no move.
  lib().set_preferences(*json::parse(R"({"layout":{"show_sidebar":false},"offline_mode":true})"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");
}

}  // namespace
}  // namespace tuvel_library

namespace tuvel_library::testing {
namespace {

// The connection operations the library asks of its websocket client, counted.
class CountingChannel final : public ws::client::Channel {
 public:
  // The channel always reports itself as down, so a first sign-in takes the path that calls
  // connect().
  bool is_connected() const override { return false; }
  std::expected<void, error::Error> send(ws::protocol::Message) const override { return {}; }
  std::expected<void, error::Error> connect() const override {
    ++connects;
    return {};
  }
  std::expected<void, error::Error> reconnect() const override {
    ++reconnects;
    return {};
  }
  void close() const override { ++closes; }
  void stop(std::chrono::milliseconds) const override {}
  std::expected<bool, error::Error> pause_sync() const override { return false; }
  std::expected<bool, error::Error> resume_sync() const override { return false; }
  // The counters are mutable because the channel's operations are const and still have to count.
  mutable int connects = 0;
  mutable int reconnects = 0;
  mutable int closes = 0;
};

// The first sign-in connects (or logs in on a channel up); a refreshed account does not; the
// sign-out closes the channel, and a reconnect while signed out does nothing.
TEST_F(LibraryOps, SignInConnectsTheChannelAndSignOutClosesIt) {
  auto channel = std::make_shared<CountingChannel>();
  library_.emplace(dir_.path(), builder().ws_client(channel).build(), nullptr);
  Auth first;
  first.access_token = "a1";
  first.user_id = 42;
  ASSERT_TRUE(lib().save_auth(first));
  EXPECT_EQ(channel->connects, 1);
  Auth refreshed = first;
  refreshed.access_token = "a2";
  // Another access token for the same user is a refresh, so the connect count stays at 1.
  ASSERT_TRUE(lib().save_auth(refreshed));
  EXPECT_EQ(channel->connects, 1);
  ASSERT_TRUE(lib().ws_reconnect());
  EXPECT_EQ(channel->reconnects, 1);
  ASSERT_TRUE(lib().logout());
  EXPECT_EQ(channel->closes, 1);
  // Signed out, the call succeeds without reaching the channel, so the count stays at 1 from the
  // call made while signed in.
  ASSERT_TRUE(lib().ws_reconnect());
  EXPECT_EQ(channel->reconnects, 1);
}

// The login's pair is the API client's current one, not the one stored at sign-in.
TEST_F(LibraryOps, TheLoginCarriesTheClientsCurrentPair) {
  sign_in();
  // The source is a callable that looks up the account and the client's pair at each call, so one
  // source stays usable across token changes and a sign-out.
  auto source = Library::credential_source(lib().get_context().auth(), lib().get_client());
  auto before = source();
  ASSERT_TRUE(before);
  // Only the client gets the new pair; the stored account is untouched. The next answer therefore
  // joins the account's user id with the client's tokens.
  lib().get_client().inner().set_token(tuvel_nuvolk::client::Token{"fresh", "next"});
  auto after = source();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->user_id, before->user_id);
  EXPECT_EQ(after->access_token, "fresh");
  EXPECT_EQ(after->refresh_token, std::optional<std::string>("next"));
  ASSERT_TRUE(lib().logout());
  // After a sign-out the same source gives nothing, so no login can be built from the old account.
  EXPECT_EQ(source(), std::nullopt);
}

}  // namespace
}  // namespace tuvel_library::testing
