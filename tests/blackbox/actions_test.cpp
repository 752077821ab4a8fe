// User actions in the running core, driven over pipes: an action's edit travels through the
// change-log job back into the state tree, a long action shows its progress, the sync action
// follows its task in "/status/syncing", an import of a folder and web images ends on the
// pins page, and the copy puts master files on the clipboard.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "blackbox/core_session.h"
#include "fakes/child_process.h"
#include "fakes/net/http_server.h"
#include "fakes/service/fake_service.h"
#include "fakes/service/sync_server.h"

namespace {

using tuvel_test::CoreSession;
using tuvel_test::query_main_db;
using tuvel_test::StateChange;
using tuvel_test::TempDir;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;
namespace service = tuvel_test::service;

// The data folder as a first import leaves it: the change-log triggers are in place.
void seed(const TempDir& dir, bool synced = false) {
  tuvel_test::ChildCommand command{.program = TUVEL_SEED_LIBRARY_BIN,
                                   .args = {(dir / "data").string()},
                                   .env = tuvel_test::clean_env({})};
  if (synced) command.args.push_back("synced");
  const auto seeded = tuvel_test::run_child(command);
  ASSERT_EQ(seeded.status, 0) << seeded.err;
}

// `count` pins with ids from `first` on the board.
void add_pins(const TempDir& dir, std::int64_t board, int first, int count) {
  tuvel_test::exec_main_db(
      dir / "data",
      "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
          " UNION ALL SELECT i + 1 FROM n " + "WHERE i < " + std::to_string(first + count - 1) +
          ") INSERT INTO pins (id, board_id, media_type, file_name, file_length, img_type, "
          "img_width, img_height) SELECT i, " +
          std::to_string(board) + ", 0, 'p' || i || '.jpg', 1, 'image/jpeg', 10, 10 FROM n");
}

// A 1x1 GIF whose one colour is (shade, 0, 0): pictures of distinct content.
std::string gif(unsigned char shade) {
  const unsigned char bytes[] = {'G', 'I',   'F', '8', '9', 'a', 1, 0,    1, 0, 0x80, 0,
                                 0,   shade, 0,   0,   0,   0,   0, 0x2c, 0, 0, 0,    0,
                                 1,   0,     1,   0,   0,   2,   2, 0x44, 1, 0, 0x3b};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

auto at(std::string path) {
  return [path](const StateChange& change) { return change.path == path; };
}

// An action's report at `path` that says it is done.
auto done_at(std::string path) {
  return [path](const StateChange& change) {
    return change.path == path && change.value &&
           change.value->find(R"("done?":true)") != std::string::npos;
  };
}

TEST(Actions, ACreatedBoardReachesTheBoardsBranchThroughTheChangeLog) {
  TempDir dir;
  seed(dir);
  CoreSession core(dir.path());
  core.start_signed_out();
  core.send(R"({"ns":"action","method":"create_board","params":{"id":5,"title":"Trips",)"
            R"("is_private":false,"collection_id":null}})");
  // The action may report its start and its end in separate turns: wait for the end.
  const auto created = core.syncs_until(done_at("/actions/~i5"));
  const StateChange* named = tuvel_test::find_change(created, "/unnamed/board");
  ASSERT_NE(named, nullptr);
  const std::string id = named->value->substr(1, named->value->size() - 2);
  const StateChange* report = nullptr;
  for (const StateChange& c : created) {
    if (c.path == "/actions/~i5") report = &c;
  }
  EXPECT_EQ(report->value, R"({"done?":true,"progress":{"done":1,"total":1},"started?":true})");
  EXPECT_EQ(query_main_db(dir / "data", "SELECT title FROM boards WHERE id = " + id), "Trips");
  // The change-log job publishes the new board, in the same turn as the action's end or a later
  // one.
  std::vector<StateChange> published = created;
  if (tuvel_test::find_change(published, "/boards/~s" + id) == nullptr) {
    published = core.syncs_until(at("/boards/~s" + id));
  }
  const StateChange& board = *tuvel_test::find_change(published, "/boards/~s" + id);
  EXPECT_EQ(board.type, "assoc");
  EXPECT_NE(board.value.value_or("").find(R"("title":"Trips")"), std::string::npos)
      << board.value.value_or("(dissoc)");
  EXPECT_EQ(core.finish(), 0);
}

TEST(Actions, DeletingABoardWithoutItsPinsRemovesBothAndALongActionShowsItsProgress) {
  TempDir dir;
  seed(dir);
  tuvel_test::exec_main_db(dir / "data",
                           "INSERT INTO boards (id, title, title_pinyin, covers) VALUES "
                           "(77, 'Old', 'old', ''), (78, 'Kept', 'kept', '')");
  add_pins(dir, 77, 1, 4);
  add_pins(dir, 78, 101, 12);
  CoreSession core(dir.path());
  core.start_signed_out();

  core.send(R"({"ns":"action","method":"delete_board","params":{"id":6,"board_ids":["77"],)"
            R"("keep_pins":false}})");
  const auto deleted = core.syncs_until(done_at("/actions/~i6"));
  EXPECT_EQ(query_main_db(dir / "data", "SELECT COUNT(*) FROM boards WHERE id = 77"), "0");
  EXPECT_EQ(query_main_db(dir / "data", "SELECT COUNT(*) FROM pins WHERE id <= 4"), "0");

  // Twelve pins into the vboard: five a step, each reported, then the end.
  core.send(R"({"ns":"action","method":"add_to_vboard","params":{"id":8,"vboard_id":"0",)"
            R"("pin_ids":["101","102","103","104","105","106","107","108","109","110","111",)"
            R"("112"]}})");
  std::vector<std::string> reports;
  const auto added = core.syncs_until(done_at("/actions/~i8"));
  for (const StateChange& c : added) {
    if (c.path == "/actions/~i8") reports.push_back(*c.value);
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), R"({"done?":false,"progress":{"done":0,"total":12},"started?":true})");
  EXPECT_EQ(reports.back(), R"({"done?":true,"progress":{"done":12,"total":12},"started?":true})");
  EXPECT_EQ(reports.size(), 14u);
  EXPECT_EQ(query_main_db(dir / "data", "SELECT COUNT(*) FROM vboard_pins WHERE board_id = 0"),
            "12");
  EXPECT_EQ(core.finish(), 0);
}

TEST(Actions, APausedActionStopsAndAnAbortedOneEnds) {
  TempDir dir;
  seed(dir);
  add_pins(dir, -1, 1, 1'000);
  CoreSession core(dir.path());
  core.start_signed_out();
  std::string ids;
  for (int i = 1; i <= 1'000; ++i) ids += (i > 1 ? ",\"" : "\"") + std::to_string(i) + "\"";
  core.send(R"({"ns":"action","method":"add_to_vboard","params":{"id":3,"vboard_id":"0",)"
            R"("pin_ids":[)" +
            ids + "]}}");
  core.send(R"({"ns":"command","method":"pause","params":{"id":3}})");
  std::string last_report;
  const auto paused = core.syncs_until([&](const StateChange& c) {
    if (c.path != "/actions/~i3") return false;
    if (c.value->find("progress") != std::string::npos) last_report = *c.value;
    return *c.value == R"({"paused?":true})";
  });
  // No step after the pause: what the last report counted is what the library holds.
  core.send(R"({"ns":"command","method":"abort","params":{"id":3}})");
  const auto closed = core.syncs_until(at("/actions/~i3"));
  EXPECT_EQ(closed.back().value, R"({"closed?":true})");
  EXPECT_FALSE(core.request(1, "get_config").first.is_null());
  EXPECT_EQ(core.syncs_before_answer(), 0);
  const std::string held =
      query_main_db(dir / "data", "SELECT COUNT(*) FROM vboard_pins WHERE board_id = 0");
  if (last_report.empty()) {
    EXPECT_EQ(held, "0");
  } else {
    EXPECT_NE(last_report.find(R"("done":)" + held + ","), std::string::npos)
        << last_report << " vs " << held;
  }
  EXPECT_LT(std::stoi(held), 1'000);
  EXPECT_EQ(core.finish(), 0);
}

TEST(Actions, TheSyncingStatusFollowsTheSyncTask) {
  TempDir dir;
  seed(dir, true);
  // The account's tree on the sync server is empty.
  service::FakeService svc;
  service::FakeSyncServer server(svc);
  CoreSession core(dir.path(), {{"TUVEL_API_HOST", svc.host()},
                                {"TUVEL_SYNC_HOST", svc.host()},
                                {"TUVEL_CURL_SSL_VERIFY_PEER", "0"},
                                {"TUVEL_CURL_SSL_VERIFY_HOST", "0"}});
  core.start_and_connect();
  const service::TokenPair pair = svc.issue_tokens();
  core.send(R"({"ns":"auth","method":"sync_auth","params":{"auth":{"access_token":")" +
            pair.access_token + R"(","refresh_token":")" + pair.refresh_token +
            R"(","user_id":"42","urlname":"anna","username":"Anna"}}})");
  core.syncs_until(at("/token"));
  core.send(R"({"ns":"action","method":"sync","params":{"id":9}})");
  const auto followed = core.syncs_until(
      [](const StateChange& c) { return c.path == "/status/syncing" && c.type == "dissoc"; });
  std::vector<std::string> status;
  for (const StateChange& c : followed) {
    if (c.path == "/status/syncing") status.push_back(c.type + " " + c.value.value_or(""));
  }
  // The account came by sync_auth, whose pair the API client then uses: the run asks for the
  // server's root with it and, the tree being empty, ends done; the status goes with its task.
  EXPECT_GE(svc.count("GET", "/hashtree/buckets"), 1u);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_TRUE(status[0].starts_with("assoc {\"task_id\":")) << status[0];
  EXPECT_EQ(status[1], "dissoc ");
  EXPECT_EQ(query_main_db(dir / "data", "SELECT count(*) FROM tasks WHERE name = 'sync'"), "0");
  EXPECT_EQ(core.finish(), 0);
}

TEST(Actions, AnImportedFolderAndWebImageShowOnThePinsPage) {
  TempDir dir;
  seed(dir);
  const fs::path shots = dir / "in" / "shots";
  for (unsigned char i = 1; i <= 3; ++i)
    write_file(shots / ("p" + std::to_string(i) + ".gif"), gif(i));
  write_file(shots / "notes.txt", "not a picture");
  // Not taken: the import does not walk sub-folders.
  write_file(shots / "sub" / "deep.gif", gif(9));
  tuvel_test::net::FakeHttpServer host;
  host.route("GET", "/web.gif", [](const tuvel_test::net::ReceivedRequest&) {
    return tuvel_test::net::Reply{.headers = {{"Content-Type", "image/gif"}}, .body = gif(5)};
  });
  // Anything else is a 404 page.

  CoreSession core(dir.path());
  core.start_signed_out();
  core.send(R"({"ns":"router","method":"replace","params":{"route":{"page":"pins_all",)"
            R"("params":{"filter":null}}}})");
  core.syncs_until([](const StateChange& c) { return tuvel_test::shows_page(c, "pins_all"); });

  // The pins the page has written, from every change seen.
  std::set<std::string> shown;
  const auto take = [&](const StateChange& c) {
    if (c.path != "/props/~i1/pins" || !c.value) return;
    auto value = tuvel_base::json::parse(*c.value);
    ASSERT_TRUE(value && value->if_object()) << *c.value;
    for (const auto& m : value->if_object()->members()) shown.insert(m.key.substr(2));
  };
  core.send(R"({"ns":"action","method":"create_pin","params":{"id":4,"recursive":false,)"
            R"("create_board_in":"0","paths":[{"path":")" +
            shots.string() + R"("},{"path":")" + host.url("/web.gif") + R"("},{"path":")" +
            host.url("/gone.gif") + R"("}]}})");
  // The address that gave a 404 page fails: the action lists it and waits.
  std::string failed;
  for (const StateChange& c : core.syncs_until([](const StateChange& c) {
         return c.path == "/actions/~i4" && c.value == R"({"paused?":true})";
       })) {
    take(c);
    if (c.path == "/actions/~i4" && c.value && c.value->find(R"("failed")") != std::string::npos) {
      failed = *c.value;
    }
  }
  const std::string task =
      query_main_db(dir / "data", "SELECT id FROM tasks WHERE data LIKE '%gone.gif%'");
  EXPECT_NE(failed.find(R"("task_id":")" + task + "\""), std::string::npos) << failed;
  EXPECT_NE(failed.find(R"("type":"download_failed")"), std::string::npos) << failed;

  // Deleting the failed task ends it.
  core.send(R"({"ns":"command","method":"delete_tasks","params":{"id":4,"task_ids":[")" + task +
            R"("]}})");
  std::string last;
  for (const StateChange& c : core.syncs_until(done_at("/actions/~i4"))) {
    take(c);
    if (c.path == "/actions/~i4" && c.value) last = *c.value;
  }
  EXPECT_EQ(last, R"({"done?":true,"progress":{"done":4,"total":5},"started?":true})");
  EXPECT_EQ(query_main_db(dir / "data", "SELECT COUNT(*) FROM tasks WHERE id = " + task), "0");
  const std::string board =
      query_main_db(dir / "data", "SELECT id FROM boards WHERE title = 'shots'");
  EXPECT_EQ(query_main_db(dir / "data", "SELECT COUNT(*) FROM pins WHERE board_id = " + board),
            "3");
  EXPECT_EQ(query_main_db(dir / "data",
                          "SELECT group_concat(name, ' ') FROM (SELECT substr(file_name, "
                          "instr(file_name, '-') + 1) AS name FROM pins ORDER BY name)"),
            "p1.gif p2.gif p3.gif web.gif");

  // The page reloads at the end and writes every new pin's cell, in the same "sync" as the last
  // report or a later one.
  std::set<std::string> pins;
  std::istringstream ids(query_main_db(dir / "data", "SELECT group_concat(id, ' ') FROM pins"));
  for (std::string id; ids >> id;) pins.insert(id);
  ASSERT_EQ(pins.size(), 4u);
  const auto all_shown = [&] {
    return std::includes(shown.begin(), shown.end(), pins.begin(), pins.end());
  };
  if (!all_shown()) {
    core.syncs_until([&](const StateChange& c) {
      take(c);
      return all_shown();
    });
  }
  EXPECT_TRUE(all_shown());
  EXPECT_EQ(core.finish(), 0);
}

TEST(Actions, AFolderImportTakesWhatItCanReadAndNamesWhatItCannot) {
  TempDir dir;
  seed(dir);
  const fs::path shots = dir / "in" / "shots";
  write_file(shots / "p1.gif", gif(1));
  write_file(shots / "sub" / "p2.gif", gif(2));
  // A link to itself cannot be looked at, whoever runs the tests.
  fs::create_directory_symlink("loop", shots / "sub" / "loop");

  CoreSession core(dir.path());
  core.start_signed_out();
  core.send(R"({"ns":"action","method":"create_pin","params":{"id":4,"recursive":true,)"
            R"("create_board_in":"0","paths":[{"path":")" +
            shots.string() + R"("}]}})");
  std::string error, last;
  for (const StateChange& c : core.syncs_until(done_at("/actions/~i4"))) {
    if (c.path != "/actions/~i4" || !c.value) continue;
    last = *c.value;
    if (c.value->find(R"("error")") != std::string::npos) error = *c.value;
  }
  EXPECT_EQ(error, R"({"error":"Cannot read )" + (shots / "sub" / "loop").string() +
                       R"x(: Too many levels of symbolic links (os error 40)"})x");
  EXPECT_EQ(last, R"({"done?":true,"progress":{"done":2,"total":2},"started?":true})");
  EXPECT_EQ(query_main_db(dir / "data",
                          "SELECT group_concat(name, ' ') FROM (SELECT substr(file_name, "
                          "instr(file_name, '-') + 1) AS name FROM pins ORDER BY name)"),
            "p1.gif p2.gif");
  EXPECT_EQ(core.finish(), 0);
}

// The "done" count of a progress report at `path`, none for any other change or once the action
// says it is done.
std::optional<std::uint64_t> done_count(const StateChange& change, const std::string& path) {
  constexpr std::string_view kDone = R"("progress":{"done":)";
  if (change.path != path || !change.value) return std::nullopt;
  const std::string& v = *change.value;
  const auto at = v.find(kDone);
  if (at == std::string::npos || v.find(R"("done?":false)") == std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(v.substr(at + kDone.size()));
}

// A core killed (SIGKILL) in the middle of moving or deleting thousands of pins, again after a
// restart: every pin it reported is written, no pin is lost or half-moved, and the pins it wrote
// are whole steps of five (a step's writes are one transaction).
// A board's list left behind in the history while its pins move away shows the move when the
// user comes forward to it again.
TEST(Actions, AListMetAgainInTheHistoryShowsWhatChangedWhileItWasBehind) {
  TempDir dir;
  seed(dir);
  tuvel_test::exec_main_db(dir / "data",
                           "INSERT INTO boards (id, title, title_pinyin, covers, pin_count) "
                           "VALUES (77, 'From', 'from', '', 4), (78, 'To', 'to', '', 0)");
  add_pins(dir, 77, 1, 4);
  CoreSession core(dir.path());
  core.start_signed_out();
  core.send(R"({"ns":"router","method":"replace","params":{"route":{"page":"pins_all",)"
            R"("params":{"filter":null}}}})");
  core.syncs_until([](const StateChange& c) { return tuvel_test::shows_page(c, "pins_all"); });
  core.send(R"({"ns":"router","method":"push","params":{"route":{"page":"pins_board",)"
            R"("params":{"board_id":"77"}}}})");
  core.syncs_until([](const StateChange& c) { return tuvel_test::shows_page(c, "pins_board"); });
  core.send(R"({"ns":"router","method":"backward"})");
  core.syncs_until([](const StateChange& c) { return tuvel_test::shows_page(c, "pins_all"); });

  core.send(R"({"ns":"action","method":"move_pin","params":{"id":9,"board_id":"78",)"
            R"("pin_ids":["1","2","3","4"]}})");
  core.syncs_until(done_at("/actions/~i9"));
  // The change log has told the pages once the board's count is published.
  core.syncs_until([](const StateChange& c) {
    return c.path == "/boards/~s77" && c.value &&
           c.value->find(R"("pin_count":0)") != std::string::npos;
  });

  core.send(R"({"ns":"router","method":"forward"})");
  // The page's last words on its count and its cells.
  std::string info;
  std::string cells;
  for (const StateChange& c : core.syncs_until(
           [](const StateChange& c) { return tuvel_test::shows_page(c, "pins_board"); })) {
    if (c.path != "/props/~i2" || !c.value) continue;
    auto value = tuvel_base::json::parse(*c.value);
    ASSERT_TRUE(value && value->if_object()) << *c.value;
    if (const auto* i = value->if_object()->find("info")) info = tuvel_base::json::to_text(*i);
    if (const auto* w = value->if_object()->find("waterfall")) {
      cells = tuvel_base::json::to_text(*w->if_object()->find("cells"));
    }
  }
  EXPECT_NE(info.find(R"("count":0)"), std::string::npos) << info;
  EXPECT_EQ(cells, "[]");
  EXPECT_EQ(core.finish(), 0);
}

TEST(Actions, ACoreKilledDuringABulkMoveOrDeletionLosesNoPinAndLeavesNoStepHalfWritten) {
  constexpr int kPins = 3000;
  struct Case {
    std::string method;
    std::string extra;
    std::string done_sql;   // how many pins the action has dealt with
    std::string wrong_sql;  // the pins not as the first `?1` dealt with would leave them
  };
  const Case cases[] = {
      {"move_pin", R"("board_id":"78",)", "SELECT COUNT(*) FROM pins WHERE board_id = 78",
       "SELECT COUNT(*) FROM pins WHERE (board_id = 78) != (id <= ?1)"},
      {"delete_pin", "", "SELECT 3000 - COUNT(*) FROM pins",
       "SELECT COUNT(*) FROM pins WHERE id <= ?1 OR board_id != 77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    TempDir dir;
    seed(dir);
    tuvel_test::exec_main_db(dir / "data",
                             "INSERT INTO boards (id, title, title_pinyin, covers, remote_id, "
                             "is_private) VALUES (77, 'From', 'from', '', NULL, 0), "
                             "(78, 'To', 'to', '', 9078, 3)");
    add_pins(dir, 77, 1, kPins);
    tuvel_test::exec_main_db(
        dir / "data", "UPDATE boards SET pin_count = " + std::to_string(kPins) + " WHERE id = 77");
    std::string ids;
    for (int id = 1; id <= kPins; ++id) ids += (id > 1 ? ",\"" : "\"") + std::to_string(id) + '"';
    std::uint64_t before = 0;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      std::uint64_t reported = 0;
      {
        CoreSession core(dir.path());
        core.start_signed_out();
        core.send(R"({"ns":"action","method":")" + c.method + R"(","params":{"id":9,)" + c.extra +
                  R"("pin_ids":[)" + ids + "]}}");
        // Killed as soon as a report shows the action going: the next step is under way.
        core.syncs_until([&](const StateChange& change) {
          const auto done = done_count(change, "/actions/~i9");
          if (!done || *done <= before) return false;
          reported = *done;
          return true;
        });
        core.front().kill();
      }
      const std::uint64_t written = std::stoull(query_main_db(dir / "data", c.done_sql));
      EXPECT_GE(written, reported);
      EXPECT_LT(written, std::uint64_t{kPins}) << "the action ended before the kill";
      EXPECT_EQ(written % 5, 0u) << written << " pins written, " << reported << " reported";
      // The pins dealt with are the first ones, each whole; the others are as they were.
      std::string wrong = c.wrong_sql;
      wrong.replace(wrong.find("?1"), 2, std::to_string(written));
      EXPECT_EQ(query_main_db(dir / "data", wrong), "0");
      if (c.method == "move_pin") {
        EXPECT_EQ(query_main_db(dir / "data", "SELECT COUNT(*) FROM pins"), std::to_string(kPins));
      }
      EXPECT_EQ(query_main_db(dir / "data",
                              "SELECT COUNT(*) FROM pins WHERE board_id = 78 AND "
                              "(remote_board_id IS NOT 9078 OR is_private != 1)"),
                "0");
      for (const char* board : {"77", "78"}) {
        EXPECT_EQ(query_main_db(dir / "data",
                                std::string("SELECT pin_count FROM boards WHERE id = ") + board),
                  query_main_db(dir / "data",
                                std::string("SELECT COUNT(*) FROM pins WHERE board_id = ") + board))
            << "board " << board;
      }
      before = written;
    }
  }
}

TEST(Actions, TheCopyPutsTheSelectedPinsMasterFilesOnTheClipboard) {
  TempDir dir;
  seed(dir);
  const fs::path folder = dir / "my pictures 图片";
  fs::create_directories(folder);
  Strings masters;
  for (const char* name : {"a b.jpg", "猫 1.png", "c.gif"}) {
    masters.push_back((folder / name).string());
    std::ofstream(masters.back()) << "master";
  }
  add_pins(dir, -1, 1, 3);
  for (int i = 0; i < 3; ++i) {
    tuvel_test::exec_main_db(dir / "data", "UPDATE pins SET file_location = 0, file_url = '" +
                                               masters[i] +
                                               "' WHERE id = " + std::to_string(i + 1));
  }
  CoreSession core(dir.path(), {{"TUVEL_CLIPBOARD_FILE", (dir / "clipboard").string()}});
  core.start_signed_out();

  // Pin 99 does not exist: neither copied nor counted.
  core.send(R"({"ns":"action","method":"copy_masters","params":{"id":12,)"
            R"("pin_ids":["3","99","1","2"],"drag":true}})");
  const auto copied = core.syncs_until(at("/notifications"));
  const StateChange* progress = tuvel_test::find_change(copied, "/actions/~i12");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->value, R"({"done?":true,"progress":{"done":3,"total":3},"started?":true})");
  EXPECT_EQ(copied.back(),
            (StateChange{"conj", "/notifications",
                         R"({"message":"已经将 3 个文件复制到粘贴板","type":"success"})"}));
  auto [files, error] = core.request(1, "read_pasteboard_files");
  ASSERT_TRUE(error.is_null()) << tuvel_base::json::to_text(error);
  Strings read;
  for (const auto& file : *files.if_array()) read.push_back(*file.if_string());
  EXPECT_EQ(read, (Strings{masters[2], masters[0], masters[1]}));
  EXPECT_EQ(core.finish(), 0);
}

}  // namespace
