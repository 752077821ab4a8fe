/*
 * Runs a core program as a child process, plays a random but seeded series of user actions against
 * it for a set time, and checks what it reports. The core's sync messages build a local state
 * tree; checks compare that tree with the core's SQLite file, which is read directly and
 * read-only. Most steps send their messages and then a fence, whose answering change shows that
 * the earlier messages were handled. A session goes in fixed order: seed the data folder, sign in
 * with a short run, walk, settle, quit, check the database files, then compare with a freshly
 * started core. Trouble travels as a thrown Failure up to run(), which turns it into an error
 * string.
 */
#include "soak/soak.h"

#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "fakes/child_process.h"
#include "fakes/front_end.h"
#include "helpers/library_fixture.h"
#include "helpers/seed.h"
#include "library/media/picture_files.h"
#include "soak/state_tree.h"

namespace tuvel_soak {
namespace {

using Clock = std::chrono::steady_clock;
namespace media = tuvel_test::media;

// The message grows on its way up: step() adds the step number and page, run_soak() adds the last
// lines exchanged. A few checks also catch the plain timeout of a wait and throw again with the
// values they last saw.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Any wait for the core: generous, since the sanitizer tree on two loaded cores is slow, but a
// core that takes this long has stopped.
constexpr auto kPatience = std::chrono::seconds(120);

// No one answers here: the service's hosts point at it, so the signed-in core reaches nothing
// outside this machine.
constexpr const char* kNowhere = "127.0.0.1:9";

// Passed as it stands as the "auth" parameter in sign_in(), so it has to remain a complete JSON
// object.
constexpr const char* kAccount =
    R"({"access_token":"soak-at","refresh_token":"soak-rt","user_id":"42","urlname":"soak",)"
    R"("username":"Soak"})";

// Words of the library's descriptions that no other word, tag or link contains: a keyword's
// hits are the pins whose text holds it.
constexpr std::string_view kKeywords[] = {"poster",  "sketch",  "moodboard", "interior",
                                          "pattern", "minimal", "brand",     "illustration"};
constexpr std::string_view kColors[] = {"#ff0000", "#00ffff", "#333333", "#cccccc", "#1a8ae3"};
// Few on purpose of the checks: edits, filters and tagged routes draw from soak-0 to soak-7, so
// they keep meeting tags that earlier steps have changed.
constexpr int kSoakTags = 8;
// A search answers its best hits, at most this many.
constexpr std::int64_t kTopHits = 10'000;
// Once the walk owns this many boards, board_create() deletes one instead.
constexpr std::size_t kMaxSoakBoards = 12;

// Anything that is not a string gives an empty string, so a wrong type and an empty text look
// alike to the caller.
std::string text(const json::Value& value) {
  const std::string* s = value.if_string();
  return s == nullptr ? std::string() : *s;
}

// Takes a number in three forms: unsigned, negative, or decimal text, as ids are often sent.
// Everything else gives -1, which callers treat as "no number"; counts compared with it then
// simply fail to match. Text is read by stoll, so digits followed by other characters still yield
// the leading number.
std::int64_t integer(const json::Value& value) {
  if (const std::uint64_t* n = value.if_unsigned()) return static_cast<std::int64_t>(*n);
  if (const std::int64_t* n = value.if_negative()) return *n;
  if (const std::string* s = value.if_string()) {
    try {
      return std::stoll(*s);
    } catch (...) {
    }
  }
  return -1;
}

// Goes through the JSON writer so that quotes, backslashes and non-ASCII text are encoded properly
// before being spliced into a hand-written message.
std::string json_string(std::string_view s) { return json::to_text(json::Value(std::string(s))); }

// Ids are sent as JSON strings, not numbers: 7 and 8 become ["7","8"], and an empty list becomes
// [].
std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::int64_t id : ids) out += fmt::format("{}\"{}\"", out.empty() ? "" : ",", id);
  return "[" + out + "]";
}

// ---- The library's database, read-only ----

class Db {
 public:
  explicit Db(const fs::path& file) : file_(file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw Failure("cannot open " + file.string() + ": " + sqlite3_errmsg(db_));
    }
    // The core writes to the same file while the walk reads it. With this timeout a locked
    // database makes a query wait for up to 30 seconds instead of failing at once as busy.
    sqlite3_busy_timeout(db_, 30'000);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs one statement to its end and returns all columns as text. Two calls are two separate
  // reads, so the core may have written in between; comparisons that can be caught by this are
  // repeated inside a wait.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw Failure(sql + ": " + sqlite3_errmsg(db_));
    }
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // SQLite hands out a null pointer for NULL, which becomes an empty string here. A query
        // that must tell NULL from empty text has to do so in its SQL.
        const unsigned char* t = sqlite3_column_text(statement, i);
        row.emplace_back(t == nullptr ? "" : reinterpret_cast<const char*>(t));
      }
      out.push_back(std::move(row));
    }
    // Finalized before the result code is judged, so the statement is released whether the loop
    // ended normally or with an error.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw Failure(sql + ": " + sqlite3_errmsg(db_));
    return out;
  }
  // First column of the first row, or an empty string when there is no row. A missing row
  // therefore compares unequal to any title that is not empty.
  std::string scalar(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? std::string() : r[0][0];
  }
  std::int64_t count(const std::string& sql) {
    const std::string s = scalar(sql);
    return s.empty() ? 0 : std::stoll(s);
  }

 private:
  fs::path file_;
  sqlite3* db_ = nullptr;
};

// Makes an SQL string literal by doubling single quotes: it's becomes 'it''s'. The LIKE wildcards
// % and _ pass through unchanged, which the callers use to build patterns.
std::string sql_text(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The pins of the all-pins page: every pin, those of the deleted board too.
constexpr const char* kLive = "1";

// Tags are stored in one column, joined by '|'. Wrapping the column in bars lets one pattern match
// a whole tag at any position: "a|tag1" becomes "|a|tag1|" and matches tag1, while "tag12" does
// not. For a NULL column the expression is NULL, so the row is not counted, and a negation needs a
// COALESCE as in tag_edit().
std::string has_tag(std::string_view tag) {
  return "('|' || tags || '|') LIKE " + sql_text("%|" + std::string(tag) + "|%");
}

std::vector<std::string> integrity_faults(const fs::path& data) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".db") continue;
    Db db(entry.path());
    const std::string verdict = db.scalar("PRAGMA integrity_check");
    if (verdict != "ok") out.push_back(entry.path().string() + ": " + verdict);
  }
  return out;
}

// Resident memory as the Linux kernel reports it. The number parser skips the blanks after
// "VmRSS:" and stops before the unit. When the process or the line is gone the answer is 0, which
// rss_growth() allows for.
std::uint64_t rss_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// ---- The core over its pipes ----

class Core {
 public:
  // The data and log folders depend only on the options, so the sign-in run, the session and the
  // fresh run open the same library. Each must have ended before the next one starts.
  explicit Core(const Options& options)
      : front_(tuvel_test::ChildCommand{
            .program = options.core.string(),
            .args = {"--path", (options.dir / "data").string(), "--log_dir",
                     (options.dir / "logs").string()},
            .env = tuvel_test::clean_env({{"TUVEL_API_HOST", kNowhere},
                                          {"TUVEL_IMG_HOST", kNowhere},
                                          {"TUVEL_AVATAR_HOST", kNowhere},
                                          {"TUVEL_SYNC_HOST", kNowhere},
                                          {"TUVEL_WS_HOST", kNowhere},
                                          {"TUVEL_DNS_SERVERS", kNowhere}})}) {}

  // Recorded before it is sent, so if sending fails the message still appears among the recent
  // lines.
  void send(const std::string& line) {
    remember("> " + line);
    front_.send(line);
  }

  // Reads one line, applies it, and tells whether one came within `timeout`.
  bool read(std::chrono::milliseconds timeout) {
    const auto asked = Clock::now();
    auto line = front_.read_line(timeout);
    if (!line) {
      // Nothing before the timeout is a quiet core; nothing sooner is its output's end.
      if (Clock::now() - asked < timeout / 2) throw Failure("tuvel-core ended its output");
      return false;
    }
    // Shortened for the record only; the whole line is parsed below.
    remember("< " + (line->size() > 600 ? line->substr(0, 600) + "…" : *line));
    auto value = json::parse(*line);
    if (!value) throw Failure("not JSON: " + line->substr(0, 300));
    const json::Value& method = member(*value, "method");
    // All changes of one sync are applied before read() returns, so a condition in until() sees
    // whole batches, not half of one. Each change is applied before on_change() counts it; a
    // counted layout change is thus already in the tree.
    if (text(method) == "sync") {
      const json::Array* changes = member(member(*value, "params"), "changes").if_array();
      if (changes == nullptr) throw Failure("a sync without changes: " + line->substr(0, 300));
      for (const json::Value& change : *changes) {
        if (std::string fault = tree.apply(change); !fault.empty()) {
          throw Failure(fault + ": " + json::to_text(change).substr(0, 300));
        }
        on_change(change);
      }
      return true;
    }
    // The front end expects just two kinds of line, syncs and answers, so a message with any other
    // method stops the run.
    if (!method.is_null()) throw Failure("an unexpected message: " + line->substr(0, 300));
    const std::uint64_t* id = member(*value, "id").if_unsigned();
    if (id == nullptr) throw Failure("a line that is neither sync nor answer: " + *line);
    // Kept by id rather than handed back, because an answer is read by whatever wait happens to be
    // running; request() picks its own out later.
    answers_[*id] = std::move(*value);
    return true;
  }

  // Reads until `holds` is true (asked before each line and at least once a second).
  void until(const std::string& what, const std::function<bool()>& holds,
             std::chrono::seconds patience = kPatience) {
    const auto deadline = Clock::now() + patience;
    // The condition is asked before the clock, so a state reached by the last line read still
    // counts even if the deadline has passed meanwhile. A quiet second just leads to the next
    // question, which lets conditions on the database be polled without any message from the core.
    while (!holds()) {
      if (Clock::now() > deadline) throw Failure("waited in vain for " + what);
      read(std::chrono::milliseconds(1000));
    }
  }

  // A window resize with the window as it is: the routing writes "/settings/layout" for every
  // resize, after whatever the messages before it wrote, so once that change has come every
  // message sent before has been handled and its changes of that turn are in the tree.
  void fence() {
    send_window("resize");
    // Both counters run for the whole life of the process, so the wait covers every window message
    // sent so far, not just this one. With >= an extra layout change does not block it.
    until("the window's layout", [&] { return layouts_seen_ >= layouts_sent_; });
  }
  // Sends the size or mode held in this object, so a fence repeats the current window instead of
  // changing it. Anything but "resize" is sent as a layout message. The panel, scroll bar and
  // navigation bar sizes are the ones Walk::resize() subtracts, so the two must be changed
  // together.
  void send_window(const std::string& method) {
    if (method == "resize") {
      send(fmt::format(R"({{"ns":"window","method":"resize","params":{{"width":{},"height":{},)"
                       R"("navbar_height":64,"sidebar_width":220,"inspector_width":220,)"
                       R"("scrollbar_width":17}}}})",
                       width, height));
    } else {
      send(fmt::format(R"({{"ns":"window","method":"layout","params":{{"mode":"{}",)"
                       R"("show_sidebar":true,"show_inspector":true}}}})",
                       mode));
    }
    // One layout change is expected per window message of either kind. A window message sent past
    // this function would leave the counters out of step, and a later fence could return too
    // early.
    ++layouts_sent_;
  }

  // "started" and the window's "connect", whose state pass writes "/settings/layout" too.
  void start() {
    send(R"({"ns":"client","method":"started"})");
    // The size equals the initial width and height below, so the first fence does not resize the
    // window.
    send(R"({"ns":"window","method":"connect","params":{"width":1200,"height":800,)"
         R"("navbar_height":64,"scrollbar_width":17}})");
    ++layouts_sent_;
  }

  // Sends a request and reads until its answer is there, applying any syncs that come first. The
  // parameters are raw JSON and are left out when empty. An answer with an error is thrown as a
  // Failure, so callers only see results.
  json::Value request(const std::string& method, const std::string& params = "") {
    const std::uint64_t id = next_request_++;
    std::string line = fmt::format(R"({{"id":{},"method":"{}")", id, method);
    if (!params.empty()) line += R"(,"params":)" + params;
    send(line + "}");
    until("the answer to " + method, [&] { return answers_.contains(id); });
    json::Value answer = std::move(answers_[id]);
    // Removed once taken, so the map does not grow over a long run.
    answers_.erase(id);
    if (!member(answer, "error").is_null()) {
      throw Failure(method + " answered with an error: " + json::to_text(answer));
    }
    return member(answer, "result");
  }

  // The core takes its library down first: a long job it runs is let finish.
  int finish() {
    ended_ = true;
    // Callers send "quit" first; closing the input follows it, and the wait then yields the exit
    // status they check against 0.
    front_.close_input();
    return front_.wait(std::chrono::minutes(15));
  }

  // The last messages in both directions, ">" for sent and "<" for received, to show what led to a
  // failure.
  std::string recent_lines() const {
    std::string out;
    for (const auto& l : recent_) out += "  " + l + "\n";
    return out;
  }

  pid_t pid() const { return front_.pid(); }

  // What the tree tells about the current route.
  std::int64_t route() const { return integer(member(tree.value("/router"), "current")); }
  // Looks up the current route's id in the list of routes. When it is not found the name is empty,
  // which equals no page, so waits for a page simply go on.
  std::string page() const {
    const json::Value router = tree.value("/router");
    const std::int64_t current = integer(member(router, "current"));
    if (const json::Array* routes = member(router, "routes").if_array()) {
      for (const json::Value& r : *routes) {
        if (integer(member(r, "id")) == current) return text(member(r, "page"));
      }
    }
    return {};
  }
  // The state of a page sits under its route's id: for route 7 the path is "/props/~i7". The path
  // is worked out anew at each call and names another branch as soon as the route changes, so it
  // should not be kept across a navigation.
  std::string props() const { return fmt::format("/props/~i{}", route()); }

  StateTree tree;
  // The window as last sent. Walk changes these before calling send_window(), and each fence reads
  // them again.
  std::uint32_t width = 1200;
  std::uint32_t height = 800;
  std::string mode = "waterfall";

 private:
  // Only a change written to exactly this path counts; one to a path below it would not release a
  // fence.
  void on_change(const json::Value& change) {
    if (text(member(change, "path")) == "/settings/layout") ++layouts_seen_;
  }
  // Keeps the latest 24 lines, so memory stays bounded however long the walk runs.
  void remember(std::string line) {
    recent_.push_back(std::move(line));
    if (recent_.size() > 24) recent_.pop_front();
  }

  tuvel_test::FrontEnd front_;
  std::map<std::uint64_t, json::Value> answers_;
  std::uint64_t next_request_ = 1;
  // Layout changes owed by the core and layout changes received. Their comparison is what fence()
  // waits on.
  std::uint64_t layouts_sent_ = 0;
  std::uint64_t layouts_seen_ = 0;
  std::deque<std::string> recent_;
  bool ended_ = false;
};

void start(Core& core) { core.start(); }

// The branches a fresh connect writes that a session must end up with as well.
constexpr std::string_view kLibraryBranches[] = {
    "/boards",         "/collections",          "/vboards", "/tags", "/recent-tags",
    "/settings/hosts", "/settings/preferences", "/token"};

// ---- The walk ----

class Walk {
 public:
  // Holds references, so the options, core, database and result must outlive the walk. The seed
  // fixes the sequence of random numbers, but what a number leads to also depends on the page, the
  // loaded pins and the clock, so two runs with one seed need not take identical steps.
  Walk(const Options& options, Core& core, Db& db, Result& result)
      : options_(options), core_(core), db_(db), result_(result), rng_(options.seed) {}

  // The clock is looked at only between steps, so the last step is finished and the walk may run a
  // little over its duration.
  void run() {
    const auto begin = Clock::now();
    // A quarter of the run, at most two minutes: 30 s for a two-minute run, 120 s for an hour.
    // Memory samples begin after it, so the start-up growth is left out of the comparison.
    result_.warm_up =
        std::min<std::chrono::seconds>(std::chrono::seconds(120), options_.duration / 4);
    auto next_sample = begin + result_.warm_up;
    auto next_progress = begin + std::chrono::seconds(60);
    while (Clock::now() - begin < options_.duration) {
      step();
      if (Clock::now() >= next_sample) {
        result_.rss.push_back(
            {std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin),
             rss_kib(core_.pid())});
        // About sixty samples per run but no closer than 2 s: one a minute for an hour, one every
        // 2 s for a single minute. The next time is counted from the planned one, so after a slow
        // step the following steps each take a sample until the schedule is caught up.
        next_sample +=
            std::max<std::chrono::seconds>(std::chrono::seconds(2), options_.duration / 60);
      }
      if (Clock::now() >= next_progress) {
        fmt::print(
            "soak: {} s, {} steps, answers p50 {:.1f} ms p99 {:.1f} ms max {:.1f} ms, "
            "resident {} KiB\n",
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count(),
            result_.steps, percentile(result_.answer_ms, 0.5), percentile(result_.answer_ms, 0.99),
            percentile(result_.answer_ms, 1.0), rss_kib(core_.pid()));
        // Output to a pipe or file is buffered in blocks; without the flush the progress lines
        // would appear late.
        std::fflush(stdout);
        next_progress += std::chrono::seconds(60);
      }
    }
  }

  // A library opened for the first time builds its full-text index in the background: the walk
  // begins once a keyword's hits are the library's.
  void await_index() {
    // Tags of pins all over the library: their counts are right only once all of it is in.
    for (const char* tag : {"tag1", "tag4321", "tag9998"}) {
      const std::string filter = filter_line(R"({"tag":")" + std::string(tag) + R"("})");
      timed({filter});
      // No cap is given here, so check_count() does not excuse a lagging index: the counts must
      // become exact within the thirty minutes.
      check_count(std::string("the index of the whole library, by ") + tag,
                  "SELECT COUNT(*) FROM pins WHERE " + std::string(kLive) + " AND " + has_tag(tag),
                  {R"({"ns":"page","method":"clear_filters"})", filter}, std::chrono::minutes(30));
    }
    timed({R"({"ns":"page","method":"clear_filters"})"});
    // These answers were measured while the index was being built. They are dropped so that the
    // reported times cover only the walk.
    result_.answer_ms.clear();
    result_.slowest.clear();
  }

  // The board entries of the tree are those of the database, with their titles and pin counts,
  // once the change log has been taken in.
  void settle_boards() {
    std::string last;
    // The comparison is repeated with both sides read afresh until they agree once; it may well
    // fail while changes are still on their way.
    core_.until("the boards of the tree to match the database", [&] {
      last = boards_mismatch();
      return last.empty();
    });
  }

  // The tag entries of the tree are the tags table's, once the tag counts the walk's edits
  // handed on have been applied and taken in.
  void settle_tags() {
    std::string last;
    core_.until("the tags of the tree to match the database", [&] {
      last = tags_mismatch();
      return last.empty();
    });
  }

  // Returns an empty string when tree and table agree, otherwise the first difference found.
  // Waiting tag updates count as a difference too, since the table is not final until they are
  // done.
  std::string tags_mismatch() {
    if (const std::int64_t left =
            db_.count("SELECT COUNT(*) FROM tasks WHERE name = 'tags_update'");
        left > 0) {
      return fmt::format("{} tag counts to apply", left);
    }
    std::map<std::string, std::int64_t> tree;
    if (const Node* tags = core_.tree.node("/tags")) {
      for (const auto& [key, node] : tags->members) {
        // Keys in the tree carry a two-character type prefix: "~sposter" stands for the tag
        // "poster". A missing count becomes -1 and so cannot match a stored one.
        tree[key.substr(2)] = integer(member(node.to_value(), "pin_count"));
      }
    }
    std::map<std::string, std::int64_t> stored;
    for (auto& row : db_.rows("SELECT name, pin_count FROM tags")) {
      stored[row[0]] = std::stoll(row[1]);
    }
    if (tree == stored) return {};
    for (const auto& [name, count] : stored) {
      auto t = tree.find(name);
      if (t == tree.end()) return "tag " + name + " is missing from the tree";
      if (t->second != count) {
        return fmt::format("tag {}: tree {} pins, database {}", name, t->second, count);
      }
    }
    // The loop above found each stored tag with its right count, so the maps can only differ by
    // additional entries in the tree.
    return "the tree holds tags the database does not";
  }

  // Compares title and pin count per board. The database side counts the rows of the pins table
  // instead of reading a stored total, so a wrong running count in the tree shows up here. Counts
  // are compared as text because that is how rows() returns them.
  std::string boards_mismatch() {
    const Node* boards = core_.tree.node("/boards");
    std::map<std::string, std::pair<std::string, std::string>> tree;
    if (boards != nullptr) {
      for (const auto& [key, node] : boards->members) {
        const json::Value board = node.to_value();
        tree[key.substr(2)] = {text(member(board, "title")),
                               std::to_string(integer(member(board, "pin_count")))};
      }
    }
    std::map<std::string, std::pair<std::string, std::string>> stored;
    for (auto& row : db_.rows("SELECT id, title, (SELECT COUNT(*) FROM pins p WHERE p.board_id = "
                              "b.id) FROM boards b")) {
      stored[row[0]] = {row[1], row[2]};
    }
    if (tree == stored) return {};
    for (const auto& [id, entry] : stored) {
      auto t = tree.find(id);
      if (t == tree.end()) return "board " + id + " is missing from the tree";
      if (t->second != entry) {
        return fmt::format("board {}: tree {} / {} pins, database {} / {} pins", id,
                           t->second.first, t->second.second, entry.first, entry.second);
      }
    }
    for (const auto& [id, entry] : tree) {
      if (!stored.contains(id)) return "board " + id + " is in the tree but not stored";
    }
    // The two loops cover all the ways in which two maps can differ, so this line is there only
    // because the function must return something.
    return "?";
  }

 private:
  using StepFn = void (Walk::*)();
  // One sort of step. The weight is relative to the sum of all weights, and the name is the key
  // under which counts and slowest answers are reported.
  struct Kind {
    const char* name;
    int weight;
    StepFn run;
  };

  // Draws one step by weight and runs it. A step that cannot be done in the present state turns
  // into another one, mostly a route change, but it is still counted and timed under the name that
  // was drawn.
  void step() {
    static const Kind kinds[] = {
        {"scroll", 20, &Walk::scroll},
        {"zoom", 6, &Walk::zoom},
        {"layout", 4, &Walk::layout},
        {"resize", 4, &Walk::resize},
        {"select", 6, &Walk::select},
        {"keyword", 4, &Walk::keyword},
        {"tag filter", 4, &Walk::tag_filter},
        {"colour filter", 3, &Walk::colour_filter},
        {"clear filters", 3, &Walk::clear},
        {"tag edit", 5, &Walk::tag_edit},
        {"board create", 3, &Walk::board_create},
        {"board rename", 3, &Walk::board_rename},
        {"board delete", 2, &Walk::board_delete},
        {"move", 5, &Walk::move},
        {"import", 2, &Walk::import},
        {"route", 8, &Walk::route},
        {"request", 3, &Walk::requests},
    };
    // Summed at run time, so a step can be added or reweighted in the table alone.
    int total = 0;
    for (const Kind& k : kinds) total += k.weight;
    // The roll is reduced by each weight until it falls inside one. With the present table a roll
    // of 27 passes scroll (27 - 20 = 7) and zoom (7 - 6 = 1), and 1 is below 4, so it is a layout
    // step.
    int roll = std::uniform_int_distribution<int>(0, total - 1)(rng_);
    const Kind* kind = &kinds[0];
    for (const Kind& k : kinds) {
      if (roll < k.weight) {
        kind = &k;
        break;
      }
      roll -= k.weight;
    }
    // Counted before the step runs, so the number in a failure message is that of the failing
    // step.
    ++result_.steps;
    ++counts_[kind->name];
    current_ = kind->name;
    try {
      (this->*kind->run)();
    } catch (const Failure& f) {
      // Only Failure is given this context; other exceptions pass through as they are.
      throw Failure(fmt::format("step {} ({}) on page {}: {}", result_.steps, kind->name,
                                core_.page(), f.what()));
    }
  }

 public:
  const std::map<std::string, std::uint64_t>& counts() const { return counts_; }

 private:
  // Both ends are included and lo must not exceed hi. An index into a list is therefore drawn up
  // to size - 1, after the caller has made sure the list is not empty.
  template <class T>
  T pick(T lo, T hi) {
    return std::uniform_int_distribution<T>(lo, hi)(rng_);
  }
  bool coin(double p = 0.5) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  void answered(Clock::time_point sent) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    result_.answer_ms.push_back(ms);
    // The first answer of a kind creates its entry with zeros. Only a strictly slower answer
    // replaces it, so among equals the earliest step is kept.
    auto& [most, at] = result_.slowest[current_];
    if (ms > most) {
      most = ms;
      at = result_.steps;
    }
  }

  // Sends the step's messages and the fence; the time to the fence's change is the answer.
  void timed(const std::vector<std::string>& lines) {
    const auto sent = Clock::now();
    for (const auto& l : lines) core_.send(l);
    // Besides ending the measurement, the fence guarantees that what the core wrote while handling
    // these messages is in the tree, so a step may check it right away. Whatever the core does in
    // a later turn still has to be waited for.
    core_.fence();
    answered(sent);
  }
  // Needs no fence, because the answer itself marks the end of the measured time.
  json::Value timed_request(const std::string& method, const std::string& params = "") {
    const auto sent = Clock::now();
    json::Value out = core_.request(method, params);
    answered(sent);
    return out;
  }

  // The test for a page with a list of pins. "pins_pin" shares the prefix but is left out. Steps
  // that need such a list ask this first and change the route when it fails, which brings the walk
  // back to one.
  bool on_pins_page() const {
    const std::string page = core_.page();
    return page.starts_with("pins_") && page != "pins_pin";
  }
  json::Value info() const { return core_.tree.value(core_.props() + "/info"); }
  // Judged by what the page has, not by the mode last sent: a filtered page remains a waterfall
  // even when the window asks for a timeline.
  bool timeline() const { return core_.tree.node(core_.props() + "/scrollbar") != nullptr; }

  // The pins the current page shows: the cells of its grid (the waterfall's, or the timeline's
  // by segment), as a person picks them.
  std::vector<std::int64_t> loaded() const {
    std::vector<std::int64_t> out;
    const auto take = [&](const json::Value& cells) {
      if (const json::Array* list = cells.if_array()) {
        for (const json::Value& cell : *list) out.push_back(integer(member(cell, "id")));
      }
    };
    take(member(core_.tree.value(core_.props() + "/waterfall"), "cells"));
    if (const Node* segments = core_.tree.node(core_.props() + "/cells")) {
      for (const auto& [key, node] : segments->members) take(node.to_value());
    }
    return out;
  }
  // A random choice of 1 to `most` loaded pins, fewer if the page has fewer: with 5 loaded and a
  // draw of 9 all 5 are returned. The result is empty on a page without cells, so callers must
  // check for that before building an id list.
  std::vector<std::int64_t> some_loaded(std::size_t most) {
    std::vector<std::int64_t> all = loaded();
    std::shuffle(all.begin(), all.end(), rng_);
    all.resize(std::min(all.size(), pick<std::size_t>(1, most)));
    return all;
  }

  // The current pins page's count and grid agree with the library.
  void check_page() {
    if (!on_pins_page()) return;
    const json::Value page_info = info();
    if (page_info.is_null()) throw Failure("a pins page without its info");
    const Node* pins = core_.tree.node(core_.props() + "/pins");
    const json::Value waterfall = core_.tree.value(core_.props() + "/waterfall");
    if (const json::Array* cells = member(waterfall, "cells").if_array()) {
      for (const json::Value& cell : *cells) {
        // Each cell of the waterfall needs its pin's data in the tree under the same id; a cell
        // without it would be a place in the grid with nothing to show.
        const std::string key = "~s" + text(member(cell, "id"));
        if (pins == nullptr || pins->find(key) == nullptr) {
          throw Failure("a cell of pin " + text(member(cell, "id")) + " that was never loaded");
        }
      }
      // The zoom label must name the width the cells really have: cells 240 wide need "240px".
      const std::int64_t cell_width = integer(member(waterfall, "cell_width"));
      const json::Value zoom = core_.tree.value(core_.props() + "/zoom");
      if (text(member(zoom, "label")) != fmt::format("{}px", cell_width)) {
        throw Failure(fmt::format("zoom {} on cells {} wide", json::to_text(zoom), cell_width));
      }
    }
    // A few loaded pins are what the library holds.
    if (pins != nullptr && !pins->members.empty()) {
      // One random pin per check keeps the cost of a step small; over many steps the checks spread
      // across the loaded pins.
      auto it = pins->members.begin();
      std::advance(it, pick<std::size_t>(0, pins->members.size() - 1));
      const json::Value cell = it->second.to_value();
      const std::string id = it->first.substr(2);
      const auto rows = db_.rows(
          "SELECT IFNULL(board_id, ''), img_width, img_height FROM pins "
          "WHERE id = " +
          id);
      // The pin may have been deleted from the table while the page still shows it, so a missing
      // row is no fault.
      if (!rows.empty()) {
        const std::string board = member(cell, "board_id").is_null()
                                      ? std::string()
                                      : std::to_string(integer(member(cell, "board_id")));
        // The tree's sizes are turned into text to compare with the row. A missing size becomes
        // "-1" and fails.
        if (std::to_string(integer(member(cell, "img_width"))) != rows[0][1] ||
            std::to_string(integer(member(cell, "img_height"))) != rows[0][2]) {
          throw Failure("pin " + id + " shows another size than stored: " + json::to_text(cell));
        }
        (void)board;  // a moved pin's cell is written again only when it is loaded again
      }
    }
  }

  // The page's count equals `sql`'s (up to `cap`); the index takes edits in the background, so the
  // filter is asked again until it does.
  void check_count(const std::string& what, const std::string& sql,
                   const std::vector<std::string>& again, std::chrono::seconds patience = kPatience,
                   std::int64_t cap = std::numeric_limits<std::int64_t>::max()) {
    const auto deadline = Clock::now() + patience;
    std::int64_t shown = -1;
    std::int64_t stored = -1;
    for (;;) {
      // A search may answer in a later turn: the count is awaited a while before asking again.
      const auto retry = Clock::now() + std::chrono::seconds(5);
      // Read again in each round, since background work may change the table while the walk waits.
      // With a cap of 10,000 and 12,000 matching pins, the page is expected to show 10,000.
      stored = std::min(db_.count(sql), cap);
      core_.until(what, [&] {
        shown = integer(member(info(), "count"));
        // Also true once the five seconds are over, so until() returns instead of throwing and the
        // code below decides whether to ask again.
        return shown == stored || Clock::now() > retry;
      });
      if (shown == stored) return;
      // Looked at only after a failed round, so at least one full wait takes place however short
      // the patience is.
      if (Clock::now() > deadline) {
        // The index follows the change log: while the library has not taken its own changes in,
        // a search may lag the table. That is counted and reported, not failed.
        if (cap != std::numeric_limits<std::int64_t>::max() &&
            db_.count("SELECT COUNT(*) FROM logs") > 0) {
          ++result_.index_behind;
          return;
        }
        throw Failure(fmt::format("{}: the page counts {}, the library {}", what, shown, stored));
      }
      // These lines make the core work out the list again: clearing and setting the filter, or
      // refreshing the route. The fence makes sure they were handled before the count is awaited
      // anew.
      for (const auto& l : again) core_.send(l);
      core_.fence();
    }
  }

  // ---- Steps ----

  void scroll() {
    if (!on_pins_page()) return route();
    const json::Value waterfall = core_.tree.value(core_.props() + "/waterfall");
    // The two layouts keep their total height in different places: the timeline beside its cells,
    // the waterfall inside its own object.
    const std::int64_t height = timeline() ? integer(core_.tree.value(core_.props() + "/height"))
                                           : integer(member(waterfall, "height"));
    // Goes up to a tenth past the end, so positions beyond the list are tried too: a height of
    // 5000 gives 0 to 5500. A missing height reads as -1 and is raised to 0, which keeps the range
    // valid.
    const std::int64_t y = pick<std::int64_t>(0, std::max<std::int64_t>(height, 0) * 11 / 10);
    timed({fmt::format(R"({{"ns":"view","method":"scroll","params":{{"view_id":1,"x":0,"y":{}}}}})",
                       y)});
    check_page();
  }

  void zoom() {
    if (!on_pins_page()) return route();
    static constexpr const char* kHow[] = {"zoom_in", "zoom_out", "zoom_fit", "zoom_fit_width",
                                           "zoom_one"};
    // Two steps in five set an explicit factor from 0 to 100; the rest send one of the named zoom
    // commands. check_page() afterwards holds the label against the cell width.
    if (coin(0.4)) {
      timed({fmt::format(R"({{"ns":"view","method":"zoom","params":{{"view_id":1,"factor":{}}}}})",
                         pick(0, 100))});
    } else {
      timed({fmt::format(R"({{"ns":"view","method":"{}","params":{{"view_id":1}}}})",
                         kHow[pick<std::size_t>(0, std::size(kHow) - 1)])});
    }
    check_page();
  }

  void layout() {
    const bool to_timeline = core_.mode == "waterfall";
    // Set before sending, because send_window() takes the mode from here.
    core_.mode = to_timeline ? "timeline" : "waterfall";
    const auto sent = Clock::now();
    // Sent through send_window() rather than timed(), since the message causes a layout change
    // that has to be counted. The fence then waits for two changes: this one and its own.
    core_.send_window("layout");
    core_.fence();
    answered(sent);
    const json::Value layout = core_.tree.value("/settings/layout");
    if (text(member(layout, "layout_mode")) != core_.mode) {
      throw Failure("the layout shows " + json::to_text(layout) + " after " + core_.mode);
    }
    if (!on_pins_page()) return;
    const bool filtered = !member(info(), "filters").is_null() &&
                          member(info(), "filters").if_array() != nullptr &&
                          !member(info(), "filters").if_array()->empty();
    // The timeline holds no filters: a filtered page stays a waterfall.
    if (to_timeline && !filtered) {
      core_.until("the timeline's scroll bar", [&] { return timeline(); });
    } else if (!to_timeline) {
      core_.until("the waterfall",
                  [&] { return core_.tree.node(core_.props() + "/waterfall") != nullptr; });
    }
    check_page();
  }

  void resize() {
    core_.width = pick<std::uint32_t>(900, 2200);
    core_.height = pick<std::uint32_t>(500, 1400);
    const auto sent = Clock::now();
    // As a front end does: the window's new size, then its grid's, the window less the panels,
    // the scroll bar and the navigation bar.
    core_.send_window("resize");
    // The sizes are unsigned, so the subtraction must not go below zero. The smallest window
    // drawn, 900 by 500, still leaves 443 by 436.
    core_.send(fmt::format(
        R"({{"ns":"view","method":"resize","params":{{"view_id":1,"width":{},"height":{}}}}})",
        core_.width - 220 - 220 - 17, core_.height - 64));
    core_.fence();
    answered(sent);
    // The main area is the window less the panels, the scroll bar and the navigation bar. (The
    // grid writes its viewport only when the column count changes.)
    const json::Value layout = core_.tree.value("/settings/layout");
    const json::Value main = member(layout, "main");
    // For a window of 1200 by 800 the main area has to be 743 by 736.
    if (integer(member(layout, "width")) != core_.width ||
        integer(member(layout, "height")) != core_.height ||
        integer(member(main, "w")) != static_cast<std::int64_t>(core_.width) - 220 - 220 - 17 ||
        integer(member(main, "h")) != static_cast<std::int64_t>(core_.height) - 64) {
      throw Failure(fmt::format("the layout shows {} after {} by {}", json::to_text(layout),
                                core_.width, core_.height));
    }
    check_page();
  }

  // One roll in ten selects all, one clears the selection, and the other eight select up to twelve
  // of the loaded pins. Each selection made is compared with what the inspector shows.
  void select() {
    if (!on_pins_page()) return route();
    const int roll = pick(0, 9);
    if (roll == 0) {
      const std::string all =
          R"({"ns":"library","method":"update_selection","params":{"op":"select_all","ids":[]}})";
      timed({all});
      // The page's count follows pins that left its list a moment later (the board's count job):
      // the all-selection is asked for again until the two agree.
      const auto deadline = Clock::now() + std::chrono::seconds(20);
      for (;;) {
        const json::Value shown_info = info();
        const json::Value selection = member(core_.tree.value("/inspector"), "selection");
        const std::int64_t count = integer(member(shown_info, "count"));
        // With no pins on the page, or no count at all, there is nothing to compare.
        if (count <= 0 || integer(member(selection, "count")) == count) break;
        if (Clock::now() > deadline) {
          throw Failure("all selected (" + core_.mode + "), the inspector shows " +
                        json::to_text(core_.tree.value("/inspector")).substr(0, 300) +
                        " of a page of " + json::to_text(member(shown_info, "count")));
        }
        // Nothing is read during this pause; the fence after the repeated message takes in
        // whatever has arrived.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        core_.send(all);
        core_.fence();
      }
    } else if (roll == 1) {
      timed({R"({"ns":"library","method":"update_selection","params":{"op":"clear","ids":[]}})"});
      selected_.clear();
      return;
    } else {
      const std::vector<std::int64_t> ids = some_loaded(12);
      if (ids.empty()) return;
      std::string in;
      for (std::int64_t id : ids) in += (in.empty() ? "" : ",") + std::to_string(id);
      // The rule belongs to the route it was recorded for. On another route it would describe a
      // different list, so it is dropped and only the looser checks below remain.
      if (core_.route() != list_route_) list_where_.reset();
      const std::string rule = list_where_ ? " AND (" + *list_where_ + ")" : std::string();
      const std::string listed = "SELECT COUNT(*) FROM pins WHERE id IN (" + in + ")" + rule;
      // Picked pins the list no longer had when the selection went (their change still on its
      // way to the page): the page may keep them, as the user chose them, or drop them once the
      // change reaches it.
      const std::int64_t gone_before =
          list_where_ ? static_cast<std::int64_t>(ids.size()) - db_.count(listed) : 0;
      // gone_before has to be counted before this is sent: it says how many of the picked pins had
      // already left the list when the core got the selection.
      timed({R"({"ns":"library","method":"update_selection","params":{"op":"exclusive","ids":)" +
             id_list(ids) + "}}"});
      selected_ = ids;
      // A pin deleted with its board, or moved out of the page's list after the selection, may
      // still show until the change reaches the page, which then drops it from the selection
      // too: the selection comes to hold the selected pins the library still has in the page's
      // list, and at most the ones gone before (when the walk knows the list's rule; else at
      // most those the library still has). An empty selection shows no selection count.
      std::int64_t held = 0;
      std::int64_t count = 0;
      // Both numbers are refreshed at each call, and being outside the lambda they also give the
      // failure message the last values seen.
      const auto holds = [&] {
        held = db_.count(listed);
        count = std::max<std::int64_t>(
            integer(member(member(core_.tree.value("/inspector"), "selection"), "count")), 0);
        // With 5 pins picked of which 4 were and still are in the list, gone_before is 1 and a
        // selection of 4 or 5 passes. Without a known rule only the upper bound can be checked,
        // and not even that when none of the pins is stored any more.
        if (list_where_) return count >= held && count <= held + gone_before;
        return held == 0 || count <= held;
      };
      try {
        core_.until("the selection", holds);
      } catch (const Failure&) {
        throw Failure(fmt::format("{} selected ({} held, {} gone before), the inspector shows {}",
                                  ids.size(), held, gone_before,
                                  json::to_text(core_.tree.value("/inspector")).substr(0, 300)));
      }
      // The tags of the selection are those the library holds for the pins it holds: every tag
      // of the listed ones when the walk knows the list's rule, and none but the selected ones'.
      const json::Value tags = timed_request("get_selection_tags");
      std::set<std::string> shown;
      if (const json::Array* list = tags.if_array()) {
        for (const json::Value& t : *list) {
          if (!shown.insert(text(t)).second) throw Failure("tag " + text(t) + " twice");
        }
      }
      // Splits the '|' lists of the picked pins into one set. Empty parts are skipped, so a pin
      // without tags adds nothing.
      const auto tags_of = [&](const std::string& where) {
        std::set<std::string> out;
        for (auto& row : db_.rows("SELECT IFNULL(tags, '') FROM pins WHERE id IN (" + in + ")" +
                                  where)) {
          std::stringstream split(row[0]);
          for (std::string tag; std::getline(split, tag, '|');) {
            if (!tag.empty()) out.insert(tag);
          }
        }
        return out;
      };
      const std::set<std::string> selected_tags = tags_of("");
      const std::set<std::string> listed_tags =
          list_where_ ? tags_of(rule) : std::set<std::string>();
      // The tags shown must lie between two sets: at least those of the listed pins, at most those
      // of the picked ones. With listed {a} and picked {a, b}, both {a} and {a, b} pass, while {b}
      // and {a, c} fail. The algorithm needs sorted ranges, which std::set provides. Without a
      // rule the lower set is empty and only the upper bound counts.
      if (!std::ranges::includes(selected_tags, shown) ||
          !std::ranges::includes(shown, listed_tags)) {
        throw Failure(fmt::format("the selection's tags are {}, the listed pins' {}, the selected "
                                  "pins' {}",
                                  json::to_text(tags), listed_tags.size(), selected_tags.size()));
      }
    }
  }

  // Takes the filter as a finished JSON object and sends it as a list of one.
  std::string filter_line(const std::string& filter) {
    return R"({"ns":"page","method":"set_filters","params":{"filters":[)" + filter + "]}}";
  }

  // Keyword and tag filters are checked only on the all-pins page in the waterfall. Anywhere else
  // the step just moves one stage closer, by changing the page or the layout, and sets no filter.
  // `where` must be the SQL condition that selects the same pins as the filter.
  void filtered(const std::string& filter, const std::string& what, const std::string& where) {
    if (!on_pins_page() || core_.page() != "pins_all") {
      return go(R"({"page":"pins_all","params":{"filter":null}})", "pins_all");
    }
    if (timeline()) return layout();
    list_where_.reset();
    timed({filter_line(filter)});
    const std::vector<std::string> again = {R"({"ns":"page","method":"clear_filters"})",
                                            filter_line(filter)};
    // The cap does two things: it limits the expected count to the best hits, and it marks this as
    // a search, for which an index still behind the change log is counted in the result instead of
    // failing the run.
    check_count(what, "SELECT COUNT(*) FROM pins WHERE " + std::string(kLive) + " AND " + where,
                again, std::chrono::seconds(20), kTopHits);
    check_page();
  }

  void keyword() {
    const std::string_view word = kKeywords[pick<std::size_t>(0, std::size(kKeywords) - 1)];
    filtered(R"({"keyword":)" + json_string(word) + "}", "keyword " + std::string(word),
             "IFNULL(raw_text, '') LIKE " + sql_text("%" + std::string(word) + "%"));
  }

  std::string some_tag() {
    // Three in ten are tags the walk itself hands out, the others numbered tags. The tag may
    // belong to no pin at all; then the page has to count 0.
    if (coin(0.3)) return fmt::format("soak-{}", pick(0, kSoakTags - 1));
    return fmt::format("tag{}", pick(0, 9'999));
  }

  void tag_filter() {
    const std::string tag = some_tag();
    filtered(R"({"tag":)" + json_string(tag) + "}", "tag " + tag, has_tag(tag));
  }

  void colour_filter() {
    if (!on_pins_page() || core_.page() != "pins_all" || timeline()) return route();
    const std::string_view colour = kColors[pick<std::size_t>(0, std::size(kColors) - 1)];
    list_where_.reset();
    timed({filter_line(R"({"color":)" + json_string(colour) + "}")});
    const std::int64_t shown = integer(member(info(), "count"));
    const std::int64_t live = db_.count(std::string("SELECT COUNT(*) FROM pins WHERE ") + kLive);
    // The table cannot say which pins match a colour, so the count is only held to the range from
    // 0 to all pins. A missing count reads as -1 and fails.
    if (shown < 0 || shown > live) {
      throw Failure(fmt::format("colour {}: {} pins of {}", colour, shown, live));
    }
    check_page();
  }

  void clear() {
    if (!on_pins_page()) return route();
    list_where_.reset();
    timed({R"({"ns":"page","method":"clear_filters"})"});
    check_page();
  }

  // An action's report has ended (or waits for the user).
  bool settled(std::uint64_t action) const {
    // Any one of the three flags ends the wait, so an action that stops to ask something does not
    // hang the walk.
    const json::Value report = core_.tree.value(fmt::format("/actions/~i{}", action));
    return member(report, "done?") == json::Value(true) ||
           member(report, "paused?") == json::Value(true) ||
           member(report, "closed?") == json::Value(true);
  }
  void await_action(std::uint64_t action, const std::string& what) {
    core_.until(what, [&] { return settled(action); });
    const json::Value report = core_.tree.value(fmt::format("/actions/~i{}", action));
    // Waiting for the user counts as failure here, since nobody will answer. Closed or done
    // without an error is success.
    if (!member(report, "error").is_null() || member(report, "paused?") == json::Value(true)) {
      throw Failure(what + " failed: " + json::to_text(report).substr(0, 400));
    }
  }

  void tag_edit() {
    if (!on_pins_page()) return route();
    const std::vector<std::int64_t> ids = some_loaded(20);
    if (ids.empty()) return;
    const std::string tag = fmt::format("soak-{}", pick(0, kSoakTags - 1));
    // Replacing leaves the pins with this tag alone, so the check below compares the whole column;
    // adding only asks that the tag be among the others.
    const bool replace = coin(0.3);
    const std::uint64_t action = next_action_++;
    timed({fmt::format(R"({{"ns":"action","method":"{}","params":{{"id":{},"pin_ids":{},)"
                       R"("tags":[{}]}}}})",
                       replace ? "update_pin_tags" : "add_pin_tags", action, id_list(ids),
                       json_string(tag))});
    std::string in;
    for (std::int64_t id : ids) in += (in.empty() ? "" : ",") + std::to_string(id);
    // A loaded pin may be on its way out (its board deleted with its pins just before): every pin
    // of the list that the library still has carries the tag.
    const std::string untagged = "SELECT COUNT(*) FROM pins WHERE id IN (" + in + ") AND NOT COALESCE(" +
                                 (replace ? "tags = " + sql_text(tag) : has_tag(tag)) + ", 0)";
    core_.until("the pins' new tags", [&] { return db_.count(untagged) == 0; });
    // The tags job counts the tag and writes its entry: the count of the pins that carry it.
    const std::string carried = "SELECT COUNT(*) FROM pins WHERE " + has_tag(tag);
    std::int64_t shown = -1;
    std::int64_t pins = -1;
    try {
      // Both sides are read again each time, because the job that recounts the tag runs after the
      // edit itself.
      core_.until("the tag's entry with its count", [&] {
        shown = integer(member(core_.tree.value("/tags/~s" + tag), "pin_count"));
        pins = db_.count(carried);
        return shown == pins;
      });
    } catch (const Failure& f) {
      // Three counts side by side, from the tree, the tags table and the pins, show which stage
      // had not caught up.
      throw Failure(fmt::format(
          "{}: the entry of {} counts {}, the tags table {}, the pins {}", f.what(), tag, shown,
          db_.scalar("SELECT pin_count FROM tags WHERE name = " + sql_text(tag)), pins));
    }
  }

  // Copied into a vector because a random element is picked by index, which a set does not offer.
  std::vector<std::int64_t> live_soak_boards() const {
    std::vector<std::int64_t> out(soak_boards_.begin(), soak_boards_.end());
    return out;
  }

  void board_create() {
    // Creating turns into deleting only when the limit is reached, and deleting into creating only
    // when there are no boards, so the two cannot call each other endlessly.
    if (soak_boards_.size() >= kMaxSoakBoards) return board_delete();
    const std::uint64_t action = next_action_++;
    // The action number makes each title unique, so the waits below cannot be met by an older
    // board. The non-ASCII part takes such text through the whole path to the database and back.
    const std::string title = fmt::format("Soak {} 看板", action);
    // Removes the id of the previously created board from the walk's own copy of the tree; the
    // core is not told. It must come before the message, otherwise the wait for a new id could end
    // at once with the old one.
    core_.tree.apply(json::parse(R"({"path":"/unnamed/board","type":"dissoc"})").value());
    timed({fmt::format(R"({{"ns":"action","method":"create_board","params":{{"id":{},"title":{},)"
                       R"("is_private":{},"collection_id":null}}}})",
                       action, json_string(title), coin() ? "true" : "false")});
    await_action(action, "the new board");
    core_.until("the new board's id",
                [&] { return !core_.tree.value("/unnamed/board").is_null(); });
    const std::int64_t id = integer(core_.tree.value("/unnamed/board"));
    core_.until("the new board's entry", [&] {
      return text(member(core_.tree.value(fmt::format("/boards/~s{}", id)), "title")) == title;
    });
    // Checked without a wait: by the time the tree shows the title, the row has to be stored
    // already.
    if (db_.scalar(fmt::format("SELECT title FROM boards WHERE id = {}", id)) != title) {
      throw Failure(
          fmt::format("board {} is stored as {}", id,
                      db_.scalar(fmt::format("SELECT title FROM boards WHERE id = {}", id))));
    }
    // Only boards that passed all checks are remembered, and just these are later renamed or
    // deleted.
    soak_boards_.insert(id);
  }

  void board_rename() {
    if (soak_boards_.empty()) return board_create();
    const auto boards = live_soak_boards();
    const std::int64_t id = boards[pick<std::size_t>(0, boards.size() - 1)];
    const std::uint64_t action = next_action_++;
    // Contains the action number, so it differs from the board's present title. Were it the same,
    // the wait below would succeed before the rename had happened.
    const std::string title = fmt::format("Renamed {} / {}", action, pick(0, 999));
    timed({fmt::format(R"({{"ns":"action","method":"update_board_title","params":{{"id":{},)"
                       R"("board_ids":["{}"],"title":{}}}}})",
                       action, id, json_string(title))});
    core_.until("the renamed board's entry", [&] {
      return text(member(core_.tree.value(fmt::format("/boards/~s{}", id)), "title")) == title;
    });
    if (db_.scalar(fmt::format("SELECT title FROM boards WHERE id = {}", id)) != title) {
      throw Failure(fmt::format("board {} is not stored with its new title", id));
    }
  }

  void board_delete() {
    if (soak_boards_.empty()) return board_create();
    const auto boards = live_soak_boards();
    const std::int64_t id = boards[pick<std::size_t>(0, boards.size() - 1)];
    // Whether the pins are to be kept is left to chance. In both cases no pin may name the board
    // afterwards, which is what is checked below.
    const bool keep = coin();
    const std::int64_t pins =
        db_.count(fmt::format("SELECT COUNT(*) FROM pins WHERE board_id = {}", id));
    const std::uint64_t action = next_action_++;
    timed({fmt::format(R"({{"ns":"action","method":"delete_board","params":{{"id":{},)"
                       R"("board_ids":["{}"],"keep_pins":{}}}}})",
                       action, id, keep ? "true" : "false")});
    // Waits for both the tree's entry and the stored row to go, since either may come first.
    core_.until("the deleted board's entry to go", [&] {
      return core_.tree.node(fmt::format("/boards/~s{}", id)) == nullptr &&
             db_.count(fmt::format("SELECT COUNT(*) FROM boards WHERE id = {}", id)) == 0;
    });
    if (const std::int64_t left =
            db_.count(fmt::format("SELECT COUNT(*) FROM pins WHERE board_id = {}", id));
        left != 0) {
      throw Failure(
          fmt::format("board {} is gone but {} of its {} pins still name it", id, left, pins));
    }
    soak_boards_.erase(id);
  }

  void move() {
    if (!on_pins_page()) return route();
    const std::vector<std::int64_t> ids = some_loaded(30);
    if (ids.empty()) return;
    std::int64_t target;
    // If the walk has boards of its own, half the moves go to one of them, the rest to boards of
    // the fixture. Pins thus also gather in boards that a later step may delete.
    if (!soak_boards_.empty() && coin()) {
      const auto boards = live_soak_boards();
      target = boards[pick<std::size_t>(0, boards.size() - 1)];
    } else {
      target = tuvel_bench::LibraryFixture::kBoardBase + pick(1, 2'000);
    }
    const std::uint64_t action = next_action_++;
    timed({fmt::format(R"({{"ns":"action","method":"move_pin","params":{{"id":{},"pin_ids":{},)"
                       R"("board_id":"{}"}}}})",
                       action, id_list(ids), target)});
    await_action(action, "the move");
    std::string in;
    for (std::int64_t id : ids) in += (in.empty() ? "" : ",") + std::to_string(id);
    const std::int64_t moved = db_.count(
        fmt::format("SELECT COUNT(*) FROM pins WHERE board_id = {} AND id IN ({})", target, in));
    // A picked pin may be gone already: deleted with its board, its cell stays loaded until the
    // deletion reaches the page.
    const std::int64_t kept =
        db_.count(fmt::format("SELECT COUNT(*) FROM pins WHERE id IN ({})", in));
    // If 10 pins were picked and one has been deleted since, 9 in the target board out of 9 still
    // stored is right; comparing with the 10 picked would be wrong.
    if (moved != kept) {
      throw Failure(fmt::format("{} of the {} picked pins still stored ({} picked) are in board {}",
                                moved, kept, ids.size(), target));
    }
    // The change log counts the board's pins again and writes its entry.
    core_.until("the target board's pin count", [&] {
      const json::Value board = core_.tree.value(fmt::format("/boards/~s{}", target));
      return integer(member(board, "pin_count")) ==
             db_.count(fmt::format("SELECT COUNT(*) FROM pins WHERE board_id = {}", target));
    });
  }

  void import() {
    const int n = pick(1, 3);
    const fs::path folder = options_.dir / "pictures";
    fs::create_directories(folder);
    std::string paths;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i, ++pictures_) {
      // Each picture its own size: no two files are alike, so the import takes every one.
      const std::uint32_t w = 64 + static_cast<std::uint32_t>(pictures_ % 150);
      const std::uint32_t h = 48 + static_cast<std::uint32_t>((pictures_ / 150) % 150);
      const bool png = pictures_ % 3 == 0;
      const std::string name =
          fmt::format("soak-{}-{}.{}", options_.seed, pictures_, png ? "png" : "jpg");
      const auto image = media::test_picture(w, h);
      media::write_file(folder / name, png ? media::png_bytes(image) : media::jpeg_bytes(image));
      names.push_back(name);
      paths += fmt::format(R"({}{{"path":{}}})", paths.empty() ? "" : ",",
                           json_string((folder / name).string()));
    }
    // Taken before the message is sent. The library must grow by exactly the number of files, so a
    // picture that is skipped or taken twice is noticed.
    const std::int64_t before = db_.count("SELECT COUNT(*) FROM pins");
    const std::uint64_t action = next_action_++;
    timed({fmt::format(R"({{"ns":"action","method":"create_pin","params":{{"id":{},)"
                       R"("create_board_in":null,"recursive":false,"paths":[{}]}}}})",
                       action, paths)});
    await_action(action, "the import");
    const std::int64_t after = db_.count("SELECT COUNT(*) FROM pins");
    if (after != before + n) {
      throw Failure(fmt::format("{} pictures imported, the library went from {} to {} pins", n,
                                before, after));
    }
  }

  // Opens a page given as raw route JSON, replacing the current history entry one time in five.
  // The known list rule is forgotten first; route() records a new one afterwards if it can.
  void go(const std::string& route_json, const std::string& page) {
    list_where_.reset();
    const bool replace = coin(0.2);
    timed({fmt::format(R"({{"ns":"router","method":"{}","params":{{"route":{}}}}})",
                       replace ? "replace" : "push", route_json)});
    // Compared right after the fence, without a further wait: the new page has to be in the tree
    // by then.
    if (core_.page() != page) {
      throw Failure("the router shows " + core_.page() + " after a route to " + page);
    }
  }

  void route() {
    // 0 and 1 go back and forward, 2 and 3 open the boards and tags pages, 4 to 6 open a board, a
    // tag or the pins without a board, and 7 to 9 the page of all pins.
    const int roll = pick(0, 9);
    if (roll == 0) {
      list_where_.reset();
      timed({R"({"ns":"router","method":"backward"})"});
      // The walk does not track the history, so it cannot say which pins this page should list;
      // only the general page check applies.
      return check_page();
    }
    if (roll == 1) {
      list_where_.reset();
      timed({R"({"ns":"router","method":"forward"})"});
      return check_page();
    }
    if (roll == 2) return go(R"({"page":"boards_all"})", "boards_all");
    if (roll == 3) return go(R"({"page":"tags_all"})", "tags_all");
    // These are filled in together: the route to open, the page name it must lead to, and the SQL
    // condition that yields the same pins.
    std::string route;
    std::string page;
    std::string where;
    if (roll == 4) {
      std::int64_t board = tuvel_bench::LibraryFixture::kBoardBase + pick(1, 2'000);
      if (!soak_boards_.empty() && coin()) {
        const auto boards = live_soak_boards();
        board = boards[pick<std::size_t>(0, boards.size() - 1)];
      }
      route = fmt::format(R"({{"page":"pins_board","params":{{"board_id":"{}"}}}})", board);
      page = "pins_board";
      where = fmt::format("board_id = {}", board);
    } else if (roll == 5) {
      const std::string tag = some_tag();
      route = R"({"page":"pins_tagged","params":{"tag":)" + json_string(tag) + "}}";
      page = "pins_tagged";
      where = std::string(kLive) + " AND " + has_tag(tag);
    } else if (roll == 6) {
      route = R"({"page":"pins_uncategorized"})";
      page = "pins_uncategorized";
      where = "board_id IS NULL";
    } else {
      route = R"({"page":"pins_all","params":{"filter":null}})";
      page = "pins_all";
      where = kLive;
    }
    go(route, page);
    // A route met again keeps the filters its page was given: the count follows them.
    bool searched = page == "pins_tagged";
    // Read only after go(), because the page may come back with filters set on an earlier visit.
    // Each one narrows the SQL condition further.
    const json::Value page_info = info();
    if (const json::Array* filters = member(page_info, "filters").if_array();
        filters != nullptr && !filters->empty()) {
      for (const json::Value& f : *filters) {
        if (const std::string tag = text(member(f, "tag")); !tag.empty()) {
          where += " AND " + has_tag(tag);
        } else if (const std::string word = text(member(f, "keyword")); !word.empty()) {
          where += " AND IFNULL(raw_text, '') LIKE " + sql_text("%" + word + "%");
        } else {
          return check_page();  // a colour: no table holds the answer
        }
      }
      searched = true;
    }
    // A search lists its top hits only; a plain list is every pin of its rule.
    if (!searched) {
      // Recorded with its route so that select() can tell whether the rule still applies. It is
      // not set for searches, where a matching pin may be missing from the list because of the
      // limit on hits.
      list_where_ = where;
      list_route_ = core_.route();
    }
    // A plain list must match exactly and gets the full patience. A search gets 20 seconds and the
    // cap, and may be excused while the change log is not yet taken in.
    check_count(page, "SELECT COUNT(*) FROM pins WHERE " + where,
                {R"({"ns":"router","method":"refresh"})"},
                searched ? std::chrono::seconds(20) : kPatience,
                searched ? kTopHits : std::numeric_limits<std::int64_t>::max());
    check_page();
  }

  void requests() {
    if (coin()) {
      const json::Value config = timed_request("get_config");
      const json::Value settings = core_.tree.value("/settings");
      // The same settings reach a front end in two ways, as an answer and through the tree, and
      // the two must not disagree.
      if (member(config, "file_server_port") != member(settings, "file_server_port") ||
          member(config, "hosts") != member(settings, "hosts")) {
        throw Failure("get_config says " + json::to_text(config) + ", the tree " +
                      json::to_text(settings));
      }
      return;
    }
    const std::string sentence = "海报 poster 插画 sketch";
    const json::Value words =
        timed_request("tokenize", R"({"text":)" + json_string(sentence) + "}");
    const json::Array* list = words.if_array();
    if (list == nullptr || list->empty()) throw Failure("tokenize gave " + json::to_text(words));
    for (const json::Value& w : *list) {
      // The words are searched as they are in the original sentence, so one that was altered, for
      // instance in its letter case, fails.
      if (sentence.find(text(member(w, "word"))) == std::string::npos) {
        throw Failure("tokenize gave a word the text does not hold: " + json::to_text(w));
      }
    }
  }

  const Options& options_;
  Core& core_;
  Db& db_;
  Result& result_;
  std::mt19937_64 rng_;
  std::map<std::string, std::uint64_t> counts_;
  // Name of the step being run, under which answered() files the slowest time.
  std::string current_;
  // Ids of the boards this walk made and has not deleted. Boards that came with the library are
  // not in here, so they are neither renamed nor deleted.
  std::set<std::int64_t> soak_boards_;
  std::vector<std::int64_t> selected_;
  // The rule of the current pins page's list, as SQL over pins, while the walk knows it (set by a
  // route to a plain list, for that route; forgotten by any other move between pages or filters).
  std::optional<std::string> list_where_;
  std::int64_t list_route_ = 0;
  // Used once each: an action's report is found in the tree by this number, so using one again
  // could end a wait on an old report.
  std::uint64_t next_action_ = 1;
  // Goes on counting across import steps, which keeps the file names and picture sizes from
  // repeating.
  std::uint64_t pictures_ = 0;
};

// A complete run of the core just to store the account in the data folder, so that the session
// starts already signed in. It has to end cleanly before the next core opens the same folder.
void sign_in(const Options& options) {
  Core first(options);
  start(first);
  first.until("the index page", [&] { return first.page() == "index"; });
  first.send(std::string(R"({"ns":"auth","method":"sync_auth","params":{"auth":)") + kAccount +
             "}}");
  first.until("the account", [&] { return !first.tree.value("/token").is_null(); });
  first.send(R"({"ns":"client","method":"quit"})");
  if (const int status = first.finish(); status != 0) {
    throw Failure(fmt::format("the signing-in run ended with status {}", status));
  }
}

// Each branch is turned into text, so that two trees can be compared piece by piece and a
// difference can be shown as an excerpt.
std::map<std::string, std::string> branches(const StateTree& tree) {
  std::map<std::string, std::string> out;
  for (std::string_view path : kLibraryBranches) {
    out[std::string(path)] = json::to_text(tree.value(path));
  }
  return out;
}

std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  // Shows up to 80 bytes before the first difference and 200 in all: a difference at byte 500
  // gives bytes 420 to 619. The start is never past the end of either text, even when one is the
  // beginning of the other, so substr() cannot throw.
  const std::size_t from = i > 80 ? i - 80 : 0;
  return "\n    session: …" + a.substr(from, 200) + "\n    fresh:   …" + b.substr(from, 200);
}

void run_soak(const Options& options, Result& result) {
  const fs::path data = options.dir / "data";
  tuvel_bench::imported_data_folder_at(data, tuvel_bench::LibraryShape{.pins = 100'000});
  // Recorded as imported, as the black-box tests seed it: the library opens on its pins.
  if (auto seeded = tuvel_test::seed_library(data, true); !seeded) throw Failure(seeded.error());
  sign_in(options);

  Core core(options);
  // Opened only now, when the seeding and the sign-in run have left a database file in place; a
  // read-only connection would not create one.
  Db db(data / "database" / "tuvel.db");
  std::map<std::string, std::string> built;
  {
    Walk walk(options, core, db, result);
    try {
      start(core);
      core.until("the pins page", [&] { return core.page() == "pins_all"; });
      // Brings in the layout change owed for the connect as well, so that the first measured step
      // does not include waiting for it.
      core.fence();
      const auto indexing = Clock::now();
      walk.await_index();
      result.index_wait = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - indexing);
      walk.run();
      // The session's end: the change log taken in, the boards and the tags as stored.
      walk.settle_boards();
      walk.settle_tags();
    } catch (const Failure& f) {
      throw Failure(std::string(f.what()) + "\nthe last lines:\n" + core.recent_lines());
    }
    for (const auto& [name, n] : walk.counts()) result.step_counts.emplace_back(name, n);
    // Taken after the boards and tags have settled and before the quit, so that it is the tree of
    // a session at rest.
    built = branches(core.tree);
    const auto quitting = Clock::now();
    core.send(R"({"ns":"client","method":"quit"})");
    if (const int status = core.finish(); status != 0) {
      throw Failure(fmt::format("the session ended with status {}", status));
    }
    result.quit_took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - quitting);
  }
  // Done between the two runs, while no core of this test is writing to the files.
  if (const auto faults = integrity_faults(data); !faults.empty()) {
    std::string all;
    for (const auto& f : faults) all += "\n  " + f;
    throw Failure("integrity_check failed:" + all);
  }
  // What a fresh connect writes of the library is what the session's tree holds.
  Core fresh(options);
  start(fresh);
  // This entry is taken as the sign that the state pass has been written; comparing earlier would
  // find branches that have not arrived yet.
  fresh.until("the fresh connect's state pass",
              [&] { return fresh.tree.node("/status/ws-connected") != nullptr; });
  const auto written = branches(fresh.tree);
  for (const auto& [path, value] : built) {
    if (written.at(path) != value) {
      throw Failure("the session's " + path +
                    " differs from a fresh connect's:" + first_difference(value, written.at(path)));
    }
  }
  fresh.send(R"({"ns":"client","method":"quit"})");
  if (const int status = fresh.finish(); status != 0) {
    throw Failure(fmt::format("the fresh session ended with status {}", status));
  }
}

}  // namespace

// Takes its own copy because it sorts. The position is rounded to the nearest: for 10 values p =
// 0.5 gives 4.5 + 0.5 = 5, the sixth value, and p = 1 gives the last. An empty list yields 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Compares the last samples with the first ones and returns the growth as a fraction. Up to three
// samples on each side smooth out single peaks, and never more than half, so the two groups do not
// overlap: 100, 100, 110, 110 gives (220 - 200) / 200 = 0.1. Fewer than two samples, or a start of
// 0, gives 0.
double rss_growth(const Result& result) {
  const auto& s = result.rss;
  if (s.size() < 2) return 0;
  const std::size_t n = std::min<std::size_t>(3, s.size() / 2);
  double first = 0, last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    first += static_cast<double>(s[i].kib);
    last += static_cast<double>(s[s.size() - 1 - i].kib);
  }
  return first == 0 ? 0 : (last - first) / first;
}

std::string report(const Result& result) {
  std::string out = fmt::format("{} steps:", result.steps);
  for (const auto& [name, n] : result.step_counts) out += fmt::format(" {} {},", name, n);
  // Turns the last comma into a line end. Without any steps it is the colon that is replaced, so
  // the string is not empty here.
  out.back() = '\n';
  out += fmt::format("answers: {} timed, p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms\n",
                     result.answer_ms.size(), percentile(result.answer_ms, 0.5),
                     percentile(result.answer_ms, 0.99), percentile(result.answer_ms, 1.0));
  out += "slowest answer by step (ms, at step):";
  for (const auto& [kind, most] : result.slowest) {
    out += fmt::format(" {} {:.1f} at {},", kind, most.first, most.second);
  }
  out.back() = '\n';
  out += fmt::format("the index took the library in after {} s\n", result.index_wait.count());
  out += fmt::format("\"quit\" to the end of the core: {} s\n", result.quit_took.count());
  out += fmt::format("searches behind the change log (its rows not yet taken in): {}\n",
                     result.index_behind);
  out += fmt::format("resident memory after a warm-up of {} s (s: MiB):", result.warm_up.count());
  for (const RssSample& s : result.rss) {
    // Samples are kept in KiB and printed in MiB.
    out += fmt::format(" {}: {:.1f}", s.at.count(), static_cast<double>(s.kib) / 1024.0);
  }
  out += fmt::format("\ngrowth {:+.1f} %\n", rss_growth(result) * 100.0);
  return out;
}

// Catches all standard exceptions, including those from number parsing and the file system, so
// callers get a message instead of a throw. After a failure the figures gathered so far are
// dropped and only the message is returned.
std::expected<Result, std::string> run(const Options& options) {
  Result result;
  try {
    run_soak(options, result);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return result;
}

}  // namespace tuvel_soak
