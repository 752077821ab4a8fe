/*
 * Checks the writers that mirror boards, tags, settings, layout and progress into a state tree
 * kept by the front end. Each test calls writers on a fixture context, then takes the queued
 * changes and compares their exact JSON text: a path, a type such as assoc, dissoc, merge or conj,
 * and a value. Keys below a branch start with ~s and are escaped, and much of the file pins that
 * escaping, because the whole-branch writers and the single-entry writers must agree on it.
 */
#include "core/library/sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "core/context_fixture.h"
#include "core/library/state_path.h"
#include "core/router/fake_routing.h"
#include "library/config/hosts.h"
#include "library/config/preferences.h"
#include "library/store/board.h"
#include "library/store/collection.h"
#include "library/store/tag.h"
#include "library/store/vboard.h"

namespace tuvel_core::library::sync {
namespace {

using Strings = std::vector<std::string>;

// Only the id and title are set. The expected texts are built with to_json from the same object,
// so the remaining fields need no values here.
Board board(std::int64_t id, std::string title) {
  Board b;
  b.id = id;
  b.title = std::move(title);
  return b;
}

Tag tag(std::string name) { return Tag{std::move(name), "p", "P", 1}; }

std::string text(const json::Value& value) { return json::to_text(value); }

class SyncTest : public ::testing::Test {
 protected:
  EventContext& ctx() { return fixture_.ctx(); }
  // Taking the changes also empties the queue, so a second call in one test returns only what was
  // written since the first.
  Strings changes() { return fixture_.take_changes(); }

  testing::ContextFixture fixture_{
      std::make_unique<testing::FakeRouting>(std::make_shared<testing::CallLog>())};
};

TEST_F(SyncTest, AnEmptyLibraryGivesEmptyBranches) {
  // An empty list still writes its branch, as an empty object, instead of writing nothing.
  write_boards(ctx(), {});
  write_vboards(ctx(), {});
  write_collections(ctx(), {});
  write_tags(ctx(), {});
  EXPECT_EQ(changes(), (Strings{R"({"path":"/boards","type":"assoc","value":{}})",
                                R"({"path":"/vboards","type":"assoc","value":{}})",
                                R"({"path":"/collections","type":"assoc","value":{}})",
                                R"({"path":"/tags","type":"assoc","value":{}})"}));
  // Every writer of the turn shares one sync turn.
  EXPECT_EQ(fixture_.take_idle_tokens(), (std::vector<std::uint64_t>{1001}));
}

TEST_F(SyncTest, BranchesAreKeyedByIdOrNameAndTheLastOfEqualKeysStays) {
  const std::vector<Board> boards = {board(123, "a"), board(-5, "b"), board(123, "c")};
  write_boards(ctx(), boards);
  json::Object expected;
  // The id 123 occurs twice, and the entry titled c, the later one, is the value kept under ~s123.
  expected.emplace_back("~s123", boards[2].to_json());
  expected.emplace_back("~s-5", boards[1].to_json());
  EXPECT_EQ(changes(),
            (Strings{R"({"path":"/boards","type":"assoc","value":)" + text(expected) + "}"}));

  VBoard vboard;
  // Zero is an ordinary id and gets the key ~s0. It does not mean that the id is absent.
  vboard.id = 0;
  Collection collection;
  collection.id = 9;
  write_vboards(ctx(), std::vector<VBoard>{vboard});
  write_collections(ctx(), std::vector<Collection>{collection});
  write_tags(ctx(), std::vector<Tag>{tag("sky"), tag("a/b")});
  const Strings written = changes();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_NE(written[0].find(R"("value":{"~s0":{)"), std::string::npos) << written[0];
  EXPECT_NE(written[1].find(R"("value":{"~s9":{)"), std::string::npos) << written[1];
  // The tags were given as sky, then a/b, but the text has ~sa~1b before ~ssky.
  EXPECT_EQ(written[2], R"({"path":"/tags","type":"assoc","value":{"~sa~1b":)" +
                            text(tag("a/b").to_json()) + R"(,"~ssky":)" +
                            text(tag("sky").to_json()) + "}}");
}

// A front end keeps one entry per key: the full pass must key a tag exactly as the path of its
// own entry ends.
TEST_F(SyncTest, ATagHasTheSameKeyInTheBranchAsInItsEntrysPath) {
  // Renders the key as a JSON string with the program's own escaping, so that the expected text
  // can differ only in the key itself.
  auto quoted = [](std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
  };
  // The names mix the escape character and the separator. For example ~1/~ becomes ~s~01~1~0: each
  // tilde turns into ~0 and the slash into ~1.
  for (const std::string name : {"sa~b", "a/b", "~0", "~1/~", "sky"}) {
    // The same tag goes through the whole-branch writer and the single-entry writer, and both
    // results are compared with one key from string_key.
    write_tags(ctx(), std::vector<Tag>{tag(name)});
    write_tag(ctx(), name, tag(name));
    const std::string key = state_path::string_key(name);
    const std::string value = text(tag(name).to_json());
    EXPECT_EQ(
        changes(),
        (Strings{
            R"({"path":"/tags","type":"assoc","value":{)" + quoted(key) + ":" + value + "}}",
            R"({"path":)" + quoted("/tags/" + key) + R"(,"type":"assoc","value":)" + value + "}"}))
        << name;
  }
}

TEST_F(SyncTest, EntriesAreWrittenOrRemovedAtThePathOfTheGivenKey) {
  const Board b = board(7, "x");
  write_board(ctx(), 7, b);
  // An empty optional removes the entry. The key is passed apart from the value because a removal
  // has no object to take it from.
  write_board(ctx(), -5, std::nullopt);
  write_vboard(ctx(), 0, std::nullopt);
  write_collection(ctx(), 12, std::nullopt);
  // A rename: the old name's entry goes, the new one's comes.
  write_tag(ctx(), "old", std::nullopt);
  write_tag(ctx(), "new", tag("new"));
  EXPECT_EQ(changes(),
            (Strings{R"({"path":"/boards/~s7","type":"assoc","value":)" + text(b.to_json()) + "}",
                     R"({"path":"/boards/~s-5","type":"dissoc"})",
                     R"({"path":"/vboards/~s0","type":"dissoc"})",
                     R"({"path":"/collections/~s12","type":"dissoc"})",
                     R"({"path":"/tags/~sold","type":"dissoc"})",
                     R"({"path":"/tags/~snew","type":"assoc","value":)" +
                         text(tag("new").to_json()) + "}"}));
}

// A tag name must not reach another branch through its path.
TEST_F(SyncTest, ATagNameStaysOneSegmentOfItsPath) {
  // The slash becomes ~1, so the name stays below /tags as the single segment ~s..~1boards. The
  // dots are left as they are.
  write_tag(ctx(), "../boards", std::nullopt);
  // This name already contains what looks like an escape. Its tilde is escaped again, giving
  // ~sa~01b~1, so it cannot collide with the key of a/b, which is ~sa~1b.
  write_tag(ctx(), "a~1b/", tag("a~1b/"));
  const Strings written = changes();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], R"({"path":"/tags/~s..~1boards","type":"dissoc"})");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(written[1].rfind(R"({"path":"/tags/~sa~01b~1","type":"assoc")", 0), 0u) << written[1];
}

// The tilde must not be escaped after the slash: "/" would first become ~1 and then ~01, which is
// the key of the name "~1". An empty name still gives the non-empty key ~s, and characters outside
// ASCII pass through unchanged.
TEST(StatePathTest, StringKeysEscapeTheSeparatorAndTheEscape) {
  const std::pair<const char*, const char*> cases[] = {
      {"sky", "~ssky"}, {"", "~s"},       {"a/b", "~sa~1b"},  {"~x", "~s~0x"},
      {"~1", "~s~01"},  {"//", "~s~1~1"}, {"画板", "~s画板"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(state_path::string_key(name), key) << name;
  EXPECT_EQ(state_path::id_key(-5), "~s-5");
  EXPECT_EQ(state_path::id_key(123), "~s123");
}

// The three writers share the subtree under /settings, so each merges only its own values. The
// write of the port carries neither hosts nor preferences and is not meant to replace them.
TEST_F(SyncTest, SettingsMergeTheirOwnBranches) {
  tuvel_library::config::Hosts hosts = tuvel_library::config::Hosts::builtin();
  hosts.web_host = "web.example";
  hosts.img_host = "img.example";
  // web_secure is not set here. The true in the expected text comes from the built-in hosts.
  hosts.img_secure = true;
  const tuvel_library::Preferences preferences("/data");
  write_settings(ctx(), 8123);
  write_hosts(ctx(), hosts);
  write_preferences(ctx(), preferences);
  const std::string hosts_text =
      R"({"img_host":"img.example","img_secure":true,"web_host":"web.example","web_secure":true})";
  EXPECT_EQ(changes(),
            (Strings{R"({"path":"/settings","type":"merge","value":{"file_server_port":8123}})",
                     R"({"path":"/settings/hosts","type":"merge","value":)" + hosts_text + "}",
                     R"({"path":"/settings/preferences","type":"merge","value":)" +
                         text(*preferences.to_json()) + "}"}));
  // The answer of "get_config": no layout in it.
  EXPECT_EQ(text(settings_value(8123, hosts, preferences)), R"({"file_server_port":8123,"hosts":)" +
                                                                hosts_text + R"(,"preferences":)" +
                                                                text(*preferences.to_json()) + "}");
}

TEST_F(SyncTest, TheLayoutComesFromTheWindowWithTheScrollBarTakenFromMain) {
  // With the fixture's 800 by 600 window, main is 800 - 220 - 220 = 360 wide and 600 - 64 = 536
  // high, and starts at x 220, right of the sidebar.
  sync_layout(ctx());
  Window& window = fixture_.window();
  window.show_sidebar = false;
  // With the sidebar hidden, main starts at x 0 and is 800 - 220 - 17 = 563 wide. The scroll bar
  // is not written as a value of its own, and sidebar_width is still reported as 220.
  window.scrollbar_width = 17;
  window.mode = rpc::LayoutMode::Timeline;
  sync_layout(ctx());
  EXPECT_EQ(changes(),
            (Strings{R"({"path":"/settings/layout","type":"merge","value":{"height":600,)"
                     R"("inspector_width":220,"layout_mode":"waterfall",)"
                     R"("main":{"h":536,"w":360,"x":220,"y":64},"navbar_height":64,)"
                     R"("show_inspector":true,"show_sidebar":true,"sidebar_width":220,)"
                     R"("width":800}})",
                     R"({"path":"/settings/layout","type":"merge","value":{"height":600,)"
                     R"("inspector_width":220,"layout_mode":"timeline",)"
                     R"("main":{"h":536,"w":563,"x":0,"y":64},"navbar_height":64,)"
                     R"("show_inspector":true,"show_sidebar":false,"sidebar_width":220,)"
                     R"("width":800}})"}));
}

TEST_F(SyncTest, ProgressAndNoticesWriteTheValuesGiven) {
  // The total comes before the done count in the arguments: 10 and 3 are written as total 10 and
  // done 3. The same order holds for the fetch progress below.
  sync_task_progress(ctx(), 42, "initial_sync", 10, 3, std::nullopt);
  sync_task_progress(ctx(), -1, "export", 2, 2, std::string("disk full"));
  sync_master_fetch_progress(ctx(), 77, 1000, 250);
  // A notice takes the client state and the scheduler instead of a context. It is appended with
  // conj, so it has no key and does not replace an earlier notice.
  error(fixture_.client_state(), fixture_.scheduler(), "复制失败");
  EXPECT_EQ(changes(),
            (Strings{R"({"path":"/tasks/~s42","type":"assoc","value":{"done":3,"error":null,)"
                     R"("name":"initial_sync","task_id":42,"total":10}})",
                     R"({"path":"/tasks/~s-1","type":"assoc","value":{"done":2,)"
                     R"("error":"disk full","name":"export","task_id":-1,"total":2}})",
                     R"({"path":"/fetching/~s77","type":"assoc","value":{"done":250,)"
                     R"("pin_id":77,"total":1000}})",
                     R"({"path":"/notifications","type":"conj","value":{"message":"复制失败",)"
                     R"("type":"error"}})"}));
  // The notice, though sent without the context, falls into the same sync turn as the progress
  // writes, so there is one token.
  EXPECT_EQ(fixture_.take_idle_tokens(), (std::vector<std::uint64_t>{1001}));
}

}  // namespace
}  // namespace tuvel_core::library::sync
