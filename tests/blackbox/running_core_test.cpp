// The running core, driven over pipes by a scripted front end: the library it builds on
// "started", the state it writes on the window's connect and the library-start turn, one "sync"
// per turn, the account's branches, the requests no page answers, its end, and its fatal
// failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "blackbox/core_session.h"
#include "fakes/child_process.h"

namespace {

namespace fs = std::filesystem;
using tuvel_test::CoreSession;
using tuvel_test::find_change;
using tuvel_test::query_main_db;
using tuvel_test::StateChange;
using tuvel_test::TempDir;
using Strings = std::vector<std::string>;

// What the full state pass writes, in its order.
const Strings kFullPass = {"/settings",    "/settings/hosts", "/settings/preferences",
                           "/settings/layout", "/collections", "/boards",
                           "/vboards",     "/tags",           "/recent-tags",
                           "/status/ws-connected"};

constexpr const char* kRunningCoreAccount =
    R"({"access_token":"at-secret-1","refresh_token":"rt-secret-1","user_id":"42",)"
    R"("urlname":"anna","username":"Anna"})";

auto router_shows(std::string_view page) {
  return [page](const StateChange& change) { return tuvel_test::shows_page(change, page); };
}

// True when `block` stands in `all` without a gap.
bool contains_run(const Strings& all, const Strings& block) {
  return std::search(all.begin(), all.end(), block.begin(), block.end()) != all.end();
}

TEST(RunningCore, StartedBuildsTheLibraryAtTheCurrentVersion) {
  struct Case {
    std::string name;
    // Turns the library a first run made into an older one, or leaves it.
    std::string downgrade;
  };
  const Case cases[] = {
      {"an empty data folder", ""},
      // A library of version 5 had no virtual boards.
      {"a version 5 library",
       "DROP TABLE vboard_pins; DROP TABLE vboards; "
       "UPDATE kvs SET v = '5' WHERE k = 'schema_version';"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.downgrade.empty()) {
      CoreSession first(dir.path());
      first.send(R"({"ns":"client","method":"started"})");
      ASSERT_EQ(first.finish(), 0) << first.log();
      tuvel_test::exec_main_db(dir / "data", c.downgrade);
      ASSERT_EQ(query_main_db(dir / "data", "SELECT v FROM kvs WHERE k = 'schema_version'"), "5");
    }
    CoreSession core(dir.path());
    core.send(R"({"ns":"client","method":"started"})");
    // An answer means the library was built and the core runs.
    EXPECT_FALSE(core.request(1, "get_config").first.is_null()) << c.name;
    EXPECT_EQ(core.finish(), 0) << c.name << core.log();
    EXPECT_EQ(query_main_db(dir / "data", "SELECT v FROM kvs WHERE k = 'schema_version'"), "7")
        << c.name;
    EXPECT_EQ(query_main_db(dir / "data", "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                          "('vboards', 'vboard_pins')"),
              "2")
        << c.name;
    EXPECT_TRUE(fs::is_regular_file(dir / "data" / "database" / "thumbs.db")) << c.name;
  }
}

TEST(RunningCore, TheFirstConnectWritesTheFullStatePassAndTheFirstRoute) {
  TempDir dir;
  CoreSession core(dir.path());
  const auto changes = core.start_signed_out();
  // The connect's own turn: the account, the full pass, then the first route; the library-start
  // turn may come before it or join its sync.
  Strings block = {"/token"};
  block.insert(block.end(), kFullPass.begin(), kFullPass.end());
  block.push_back("/router");
  EXPECT_TRUE(contains_run(tuvel_test::paths(changes), block))
      << ::testing::PrintToString(tuvel_test::paths(changes));

  const auto value = [&](std::string_view path) {
    const StateChange* change = find_change(changes, path);
    return change ? change->value.value_or("(dissoc)") : "(none)";
  };
  EXPECT_EQ(value("/token"), "null");
  // The port the file server logged, which the front end builds its image addresses with.
  const Strings started = core.records("INFO", "tuvel_library::library");
  ASSERT_FALSE(started.empty());
  const std::string_view mark = "File Server Listening on port: ";
  ASSERT_TRUE(started.front().starts_with(mark)) << started.front();
  EXPECT_EQ(value("/settings"),
            R"({"file_server_port":)" + started.front().substr(mark.size()) + "}");
  EXPECT_EQ(value("/boards"), "{}");
  EXPECT_EQ(value("/tags"), "{}");
  EXPECT_EQ(value("/recent-tags"), "[]");
  EXPECT_EQ(value("/status/ws-connected"), "true");
  // 1200 wide less both panels of 220 and the scroll bar of 17.
  EXPECT_NE(value("/settings/layout").find(R"("main":{"h":736,"w":743,"x":220,"y":64})"),
            std::string::npos)
      << value("/settings/layout");
  EXPECT_EQ(changes.back().value,
            R"({"current":1,"name":"library","next":null,"prev":null,"routes":[{"active":true,)"
            R"("blurred":false,"closing":false,"id":1,"modal":false,"page":"index",)"
            R"("scroll_x":0,"scroll_y":0}]})");
  EXPECT_EQ(core.finish(), 0);
}

TEST(RunningCore, EachTurnSendsOneSyncAndADisconnectAnEmptyOne) {
  TempDir dir;
  CoreSession core(dir.path());
  core.start_signed_out();

  core.send(R"({"ns":"routing","method":"sync_state"})");
  EXPECT_EQ(tuvel_test::paths(core.next_sync()), kFullPass);
  // Nothing more of that turn: the next line is the answer.
  EXPECT_FALSE(core.request(1, "get_config").first.is_null());
  EXPECT_EQ(core.syncs_before_answer(), 0);

  core.send(R"({"ns":"window","method":"disconnect"})");
  EXPECT_EQ(core.next_sync(), std::vector<StateChange>{});
  EXPECT_FALSE(core.request(2, "get_config").first.is_null());
  EXPECT_EQ(core.syncs_before_answer(), 0);

  // The next connect writes the whole state again, the page that is there included.
  core.send(R"({"ns":"window","method":"connect","params":{"width":800,"height":600,)"
            R"("navbar_height":64,"scrollbar_width":0}})");
  const auto again = core.next_sync();
  Strings block = {"/token"};
  block.insert(block.end(), kFullPass.begin(), kFullPass.end());
  block.insert(block.end(), {"/props/~i1", "/router"});
  EXPECT_EQ(tuvel_test::paths(again), block);
  EXPECT_EQ(find_change(again, "/props/~i1")->value, R"({"total":0})");
  EXPECT_EQ(core.finish(), 0);
}

TEST(RunningCore, SyncAuthWritesTheTokenAndLogoutClearsIt) {
  TempDir dir;
  CoreSession core(dir.path());
  core.start_signed_out();

  core.send(std::string(R"({"ns":"auth","method":"sync_auth","params":{"auth":)") +
            kRunningCoreAccount + "}}");
  const auto signed_in = core.next_sync();
  ASSERT_EQ(tuvel_test::paths(signed_in), Strings{"/token"});
  EXPECT_EQ(signed_in[0].value,
            R"({"access_token":"at-secret-1","avatar":null,"email":null,)"
            R"("refresh_token":"rt-secret-1","urlname":"anna","user_id":"42","username":"Anna"})");
  // Stored, but not in the clear.
  const std::string stored = query_main_db(dir / "data", "SELECT v FROM kvs WHERE k = 'auth'");
  EXPECT_NE(stored, "(none)");
  EXPECT_EQ(stored.find("at-secret-1"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("anna"), std::string::npos) << stored;

  core.send(R"({"ns":"auth","method":"logout"})");
  // The sign-out, then the library-start turn setting the first route up again.
  const auto signed_out = core.syncs_until(router_shows("index"));
  ASSERT_FALSE(signed_out.empty());
  EXPECT_EQ(signed_out.front(), (StateChange{"assoc", "/token", "null"}));
  EXPECT_EQ(query_main_db(dir / "data", "SELECT COUNT(*) FROM kvs WHERE k = 'auth'"), "0");

  EXPECT_EQ(core.finish(), 0);
  const std::string log = core.log();
  EXPECT_EQ(log.find("at-secret-1"), std::string::npos) << log;
  EXPECT_EQ(log.find("rt-secret-1"), std::string::npos) << log;
}

TEST(RunningCore, ASecondStartedIsFatal) {
  TempDir dir;
  CoreSession core(dir.path());
  core.send(R"({"ns":"client","method":"started"})");
  core.send(R"({"ns":"client","method":"started"})");
  EXPECT_EQ(core.front().wait(), 101);
  const auto failures = core.records("ERROR", "panic");
  ASSERT_EQ(failures.size(), 1u) << core.log();
  EXPECT_TRUE(failures[0].starts_with(
      "thread 'main' panicked at 'client_started can only be sent once': src/core/"))
      << failures[0];
}

TEST(RunningCore, QuitShutsTheLibraryDownAndTheProcessEndsWithItsInput) {
  TempDir dir;
  CoreSession core(dir.path());
  core.send(R"({"ns":"client","method":"started"})");
  core.send(R"({"ns":"client","method":"quit"})");
  // Still running until the front end goes away.
  EXPECT_FALSE(core.request(1, "get_config").first.is_null());
  Strings records = core.records("INFO", "tuvel_library::library");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].starts_with("File Server Listening on port: ")) << records[0];
  EXPECT_EQ(Strings(records.begin() + 1, records.end()),
            (Strings{"Remote host: nuvolk.example, true", "Shutting down ..."}));
  EXPECT_EQ(core.finish(), 0) << core.log();
}

TEST(RunningCore, ALibraryDatabaseThatCannotBeOpenedIsFatal) {
  TempDir dir;
  fs::create_directories(dir / "data" / "database" / "tuvel.db");  // a folder in the file's place
  CoreSession core(dir.path());
  core.send(R"({"ns":"client","method":"started"})");
  EXPECT_EQ(core.front().wait(), 101);
  const auto failures = core.records("ERROR", "panic");
  ASSERT_EQ(failures.size(), 1u) << core.log();
  EXPECT_TRUE(failures[0].starts_with("thread 'main' panicked at 'Failed to open library database: "))
      << failures[0];
}

TEST(RunningCore, RequestsThatNoPageAnswers) {
  TempDir dir;
  const fs::path clipboard = dir / "clipboard";
  CoreSession core(dir.path(), {{"TUVEL_CLIPBOARD_FILE", clipboard.string()}});
  core.start_signed_out();

  auto [config, no_error] = core.request(1, "get_config");
  const auto* settings = config.if_object();
  ASSERT_NE(settings, nullptr);
  Strings keys;
  for (const auto& member : *settings) keys.push_back(member.key);
  EXPECT_EQ(keys, (Strings{"file_server_port", "hosts", "preferences"}));
  EXPECT_EQ(*settings->find("preferences")->if_object()->find("path")->if_string(),
            (dir / "data").string());

  // Nothing on the clipboard: an empty list and the helper's failure in the log.
  EXPECT_EQ(tuvel_base::json::to_text(core.request(2, "read_pasteboard_files").first), "[]");
  const auto errors = core.records("ERROR", "tuvel_core::library::routing");
  ASSERT_EQ(errors.size(), 1u) << core.log();
  EXPECT_TRUE(errors[0].starts_with("Error reading files from clipboard: pasteboard error: "))
      << errors[0];
  auto copied = tuvel_test::run_child(tuvel_test::ChildCommand{
      .program = TUVEL_NATIVE_BIN,
      .args = {"--copy_files", "/pins/a.png;;;/pins/b c.jpg;;;/pins/line\nbreak.jpg"},
      .env = tuvel_test::clean_env({{"TUVEL_CLIPBOARD_FILE", clipboard.string()}})});
  ASSERT_EQ(copied.status, 0) << copied.err;
  // Each name as it stands, a line break too.
  EXPECT_EQ(tuvel_base::json::to_text(core.request(3, "read_pasteboard_files").first),
            R"(["/pins/a.png","/pins/b c.jpg","/pins/line\nbreak.jpg"])");

  const auto words = core.request(4, "tokenize", R"({"text":"hello"})").first;
  ASSERT_NE(words.if_array(), nullptr);
  ASSERT_EQ(words.if_array()->size(), 1u) << tuvel_base::json::to_text(words);
  EXPECT_EQ(*(*words.if_array())[0].if_object()->find("word")->if_string(), "hello");

  // The index page has no selection; the routing answers for it.
  EXPECT_EQ(tuvel_base::json::to_text(core.request(5, "get_selection_tags").first), "[]");
  EXPECT_EQ(core.finish(), 0);
}

TEST(RunningCore, AWindowLayoutIsStoredAndTheNextStartUsesIt) {
  TempDir dir;
  {
    CoreSession core(dir.path());
    core.start_signed_out();
    core.send(R"({"ns":"window","method":"layout","params":{"mode":"timeline",)"
              R"("show_sidebar":false,"show_inspector":true}})");
    const auto changed = core.next_sync();
    const StateChange* layout = find_change(changed, "/settings/layout");
    ASSERT_NE(layout, nullptr);
    EXPECT_NE(layout->value->find(R"("layout_mode":"timeline")"), std::string::npos);
    EXPECT_EQ(core.finish(), 0);
  }
  EXPECT_EQ(query_main_db(dir / "data", "SELECT v FROM kvs WHERE k = 'config.layout.settings'"),
            R"({"mode":"timeline","pin_cell_zoom_factor":50,"show_sidebar":false,)"
            R"("show_inspector":true,"sidebar_width":220,"inspector_width":220})");
  CoreSession core(dir.path());
  const auto changes = core.start_signed_out();
  const StateChange* layout = find_change(changes, "/settings/layout");
  ASSERT_NE(layout, nullptr);
  // No sidebar: the content starts at the left edge.
  EXPECT_NE(layout->value->find(R"("layout_mode":"timeline")"), std::string::npos);
  EXPECT_NE(layout->value->find(R"("main":{"h":736,"w":963,"x":0,"y":64})"), std::string::npos)
      << *layout->value;
  EXPECT_EQ(core.finish(), 0);
}

TEST(RunningCore, TracingSavesItsSamplesWhileRunning) {
  TempDir dir;
  const fs::path trace = dir / "trace.json";
  CoreSession core(dir.path());
  core.send(R"({"ns":"client","method":"started"})");
  core.send(R"({"ns":"tracing","method":"config","params":{"enabled":true}})");
  core.request(1, "get_config");
  core.send(R"({"ns":"tracing","method":"save","params":{"path":")" + trace.string() + R"("}})");
  core.request(2, "get_config");
  EXPECT_EQ(core.finish(), 0);
  const std::string saved = tuvel_test::read_file(trace);
  EXPECT_TRUE(saved.starts_with("[{") && saved.ends_with("}]")) << saved;
  EXPECT_EQ(core.records("INFO", "tuvel_core::state"),
            (Strings{"Handle >> tracing event: Config { enabled: true }",
                     "Handle >> tracing event: Save { path: \"" + trace.string() + "\" }",
                     "Saving trace samples to: \"" + trace.string() + "\""}));
}

// Window sizes that would wrap, a deleted board shown by the only route, a tag name with a slash.
TEST(RunningCore, StateStaysWellFormedAtItsEdges) {
  TempDir dir;
  CoreSession core(dir.path());
  core.start_signed_out();

  core.send(R"({"ns":"window","method":"resize","params":{"width":300,"height":50,)"
            R"("navbar_height":64,"sidebar_width":220,"inspector_width":220,"scrollbar_width":17}})");
  const auto resized = core.next_sync();
  const StateChange* layout = find_change(resized, "/settings/layout");
  ASSERT_NE(layout, nullptr);
  EXPECT_NE(layout->value->find(R"("main":{"h":0,"w":0,"x":220,"y":64})"), std::string::npos)
      << *layout->value;

  core.send(R"({"ns":"router","method":"replace","params":{"route":{"page":"pins_board",)"
            R"("params":{"board_id":"5"}}}})");
  core.syncs_until(router_shows("pins_board"));
  core.send(R"({"ns":"library","method":"board_deleted","params":{"board_id":"5"}})");
  const auto removed = core.syncs_until(router_shows("blank"));
  // The blank route shows all pins: its props are written afresh after the old ones went.
  EXPECT_EQ(tuvel_test::paths(removed),
            (Strings{"/boards/~s5", "/sidebar", "/props/~i1", "/props/~i1", "/props/~i1",
                     "/props/~i1", "/inspector", "/router"}));
  EXPECT_EQ(removed[2].type, "dissoc");
  EXPECT_EQ(removed.back().value,
            R"({"current":1,"name":"library","next":null,"prev":null,"routes":[{"active":true,)"
            R"("blurred":false,"closing":false,"id":1,"modal":false,"page":"blank",)"
            R"("scroll_x":0,"scroll_y":0}]})");

  core.send(R"({"ns":"library","method":"tag_created","params":{"tag_name":"a/b~c"}})");
  EXPECT_EQ(core.next_sync(), (std::vector<StateChange>{{"dissoc", "/tags/~sa~1b~0c", {}}}));
  EXPECT_EQ(core.finish(), 0);
}

}  // namespace
