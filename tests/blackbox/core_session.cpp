/*
 * Plays the front end of a running core: it writes JSON lines to it, parses the lines that come
 * back and turns "sync" notifications into lists of state changes. `next_sync`, `syncs_until` and
 * `request` all read through `next`, so they share one stream, and a line taken by one is gone for
 * the others. Problems are recorded as test failures and answered with a null or empty value, so
 * callers go on running and have to cope with those. `finish` closes the input and so comes last
 * in the exchange. The free functions at the end search the changes and read or alter the core's
 * SQLite files directly.
 */
#include "blackbox/core_session.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string_view>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "fakes/log_lines.h"

namespace tuvel_test {
namespace {

namespace fs = std::filesystem;

ChildCommand core_command(const fs::path& dir, Env extra) {
  // clean_env points the service's hosts at a closed local port unless the test names one: a
  // signed-in core connects at once, and no test may reach the built-in hosts.
  return ChildCommand{
      .program = TUVEL_CORE_BIN,
      .args = {"--path", (dir / "data").string(), "--log_dir", (dir / "logs").string()},
      .env = clean_env(std::move(extra))};
}

// Gives null both when `value` is not an object and when the key is missing, so a lookup needs no
// type check first. The result points into `value`, which has to outlive it.
const json::Value* member(const json::Value& value, std::string_view key) {
  const json::Object* object = value.if_object();
  return object == nullptr ? nullptr : object->find(key);
}

// A missing member, one that is not a string and an empty string all give "", so comparing the
// result with a non-empty word is enough to test for all three.
std::string text_of(const json::Value* value) {
  const std::string* text = value == nullptr ? nullptr : value->if_string();
  return text == nullptr ? std::string() : *text;
}

struct Db {
  explicit Db(const fs::path& file) {
    // Without SQLITE_OPEN_CREATE a wrong path fails here; with it, SQLite would make an empty
    // database and the error would show up later as a missing table.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << file;
    }
    // The core may hold a lock while a test looks in, so a statement waits up to 10 seconds for it
    // before it fails as busy.
    sqlite3_busy_timeout(db, 10'000);
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

}  // namespace

void PrintTo(const StateChange& change, std::ostream* out) {
  *out << change.type << ' ' << change.path << ' ' << change.value.value_or("");
}

// The two paths repeat those that `core_command` passes as `--path` and `--log_dir`; change them
// together, or the log and database helpers will look in the wrong place.
CoreSession::CoreSession(const fs::path& dir, Env extra)
    : data_(dir / "data"),
      log_file_(dir / "logs" / "tuvel-core.log"),
      front_(core_command(dir, std::move(extra))) {}

void CoreSession::send(const std::string& line) { front_.send(line); }

// "started" has to go first: as channel_test.cpp shows, notifications before it have no effect,
// tracing config aside, and a valid request before it is fatal.
void CoreSession::start_and_connect() {
  send(R"({"ns":"client","method":"started"})");
  send(R"({"ns":"window","method":"connect","params":{"width":1200,"height":800,)"
       R"("navbar_height":64,"scrollbar_width":17}})");
}

std::vector<StateChange> CoreSession::start_signed_out() {
  start_and_connect();
  return syncs_until([](const StateChange& c) { return shows_page(c, "index"); });
}

json::Value CoreSession::next() {
  auto line = front_.read_line(std::chrono::seconds(20));
  if (!line) {
    // The log and stacks are collected at once, while a core that hangs is still there to be
    // examined.
    ADD_FAILURE() << "no line from tuvel-core; its log:\n" << log() << stacks();
    return nullptr;
  }
  auto value = json::parse(*line);
  if (!value) {
    ADD_FAILURE() << "not JSON: " << *line;
    return nullptr;
  }
  return std::move(*value);
}

std::vector<StateChange> CoreSession::next_sync() {
  const json::Value message = next();
  if (text_of(member(message, "method")) != "sync") {
    ADD_FAILURE() << "expected a sync, got " << json::to_text(message);
    return {};
  }
  std::vector<StateChange> out;
  const json::Value* changes = member(*member(message, "params"), "changes");
  for (const json::Value& change : *changes->if_array()) {
    // A change without a "value" gives no text, while one whose value is JSON null gives the text
    // `null`, so the two stay distinct.
    const json::Value* value = member(change, "value");
    out.push_back(StateChange{text_of(member(change, "type")), text_of(member(change, "path")),
                              value ? std::optional(json::to_text(*value)) : std::nullopt});
  }
  return out;
}

std::vector<StateChange> CoreSession::syncs_until(
    const std::function<bool(const StateChange&)>& last) {
  std::vector<StateChange> out;
  for (int syncs = 0; syncs < 20; ++syncs) {
    std::vector<StateChange> changes = next_sync();
    // An empty list alone may be a sync without changes, and the loop goes on. Together with a
    // recorded failure it ends the loop; otherwise a silent core would cost 20 seconds for each of
    // 20 tries, 400 in all.
    if (changes.empty() && ::testing::Test::HasFailure()) return out;
    bool found = false;
    for (auto& change : changes) {
      // Once a change has matched, `last` is not called again, but the rest of that sync is still
      // collected, so no notification is returned in part. The test has to come before the move,
      // which empties the change.
      found = found || last(change);
      out.push_back(std::move(change));
    }
    if (found) return out;
  }
  ADD_FAILURE() << "the awaited change never came";
  return out;
}

std::pair<json::Value, json::Value> CoreSession::request(std::uint64_t id,
                                                         const std::string& method,
                                                         const std::string& params_json) {
  // The line is joined as text without escaping, so `method` must need none and `params_json` must
  // be valid JSON. With id 3, method `get_config` and no parameters it becomes
  // `{"id":3,"method":"get_config"}`.
  std::string line = R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + '"';
  if (!params_json.empty()) line += R"(,"params":)" + params_json;
  send(line + "}");
  json::Value answer = next();
  syncs_before_answer_ = 0;
  // A null from `next` after a timeout has no "method", so it ends the loop as well and is
  // reported by the id check below.
  while (text_of(member(answer, "method")) == "sync") {
    ++syncs_before_answer_;
    answer = next();
  }
  const json::Value* answered = member(answer, "id");
  if (answered == nullptr || answered->if_unsigned() == nullptr || *answered->if_unsigned() != id) {
    ADD_FAILURE() << "expected the answer to " << id << ", got " << json::to_text(answer);
    return {nullptr, nullptr};
  }
  const json::Value* result = member(answer, "result");
  const json::Value* error = member(answer, "error");
  // Two nulls can mean a failure recorded above, but also a successful answer whose result is
  // null.
  return {result ? *result : json::Value(nullptr), error ? *error : json::Value(nullptr)};
}

int CoreSession::finish() {
  front_.close_input();
  // The front end reads on until the core's output ends, as the desktop's does: a core that is
  // writing a state update into the full pipe would otherwise never see its input close.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The 20 seconds cover the whole drain, not each line: after 3 seconds of output the next read
  // may wait 17. The loop ends when no line comes, through the end of the output or the time
  // limit.
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    if (!front_.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(end - now))) break;
  }
  return front_.wait();
}

std::string CoreSession::log() const {
  return fs::exists(log_file_) ? read_file(log_file_) : std::string("(no log file)");
}

std::string CoreSession::stacks() {
  // Only a core still running: one that has ended (a zombie until reaped) has no threads to show.
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(front_.pid()) + "/stat"), stat);
  // The line reads like `42 (tuvel-core) Z 1`, and the state letter comes two characters after the
  // last `) `. Searching from the right copes with a process name that itself contains
  // parentheses. If the process is gone the file cannot be read, `stat` stays empty and the search
  // finds nothing.
  const std::size_t paren = stat.rfind(") ");
  if (paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0) return "";
  std::string gdb;
  const char* path = std::getenv("PATH");
  for (std::string_view dirs = path == nullptr ? "" : path; !dirs.empty();) {
    const std::size_t colon = std::min(dirs.find(':'), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / "gdb";
    if (::access(candidate.c_str(), X_OK) == 0) {
      gdb = candidate.string();
      break;
    }
    // Clamped because `remove_prefix` must not go past the end: for the last entry `colon` is
    // already the full size, and one more would be out of range. The view then becomes empty and
    // the loop ends.
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
  }
  if (gdb.empty()) return "\n(no gdb to show the core's threads)\n";
  // `-batch` makes gdb exit after the command, which detaches it from the core, and `-nx` keeps a
  // user's init files from changing the output.
  const ChildResult r = run_child(ChildCommand{
      .program = gdb,
      .args = {"-batch", "-nx", "-p", std::to_string(front_.pid()), "-ex", "thread apply all bt"},
      .env = clean_env({}),
      .timeout = std::chrono::seconds(90)});
  std::string out = "\nthe core's threads:\n";
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t end = std::min(r.out.find('\n', at), r.out.size());
    const std::string_view line = std::string_view(r.out).substr(at, end - at);
    // Drops gdb's notice for each thread it finds on attaching, so the stacks come first.
    if (!line.starts_with("[New LWP")) (out += line) += '\n';
    at = end + 1;
  }
  // gdb's error output is added so that a refused attach explains why no stacks are shown.
  return out + r.err;
}

std::vector<std::string> CoreSession::records(std::string_view level,
                                              std::string_view target) const {
  return log_messages(log(), level, target, "main");
}

// The result points into `changes`, so the vector must be kept, unmodified, for as long as the
// pointer is used.
const StateChange* find_change(const std::vector<StateChange>& changes, std::string_view path) {
  for (const auto& change : changes) {
    if (change.path == path) return &change;
  }
  return nullptr;
}

std::vector<std::string> paths(const std::vector<StateChange>& changes) {
  std::vector<std::string> out;
  for (const auto& change : changes) out.push_back(change.path);
  return out;
}

// The value gives the current route only by id, so the page is looked up in "routes". With current
// 2 and routes 1 (`index`) and 2 (`board`), the answer is true for `board` and false for `index`,
// though both are listed.
bool shows_page(const StateChange& change, std::string_view page) {
  if (change.path != "/router" || !change.value) return false;
  auto value = json::parse(*change.value);
  if (!value) return false;
  const json::Value* current = member(*value, "current");
  const json::Value* routes = member(*value, "routes");
  if (current == nullptr || routes == nullptr || routes->if_array() == nullptr) return false;
  for (const json::Value& route : *routes->if_array()) {
    if (*member(route, "id") == *current) return text_of(member(route, "page")) == page;
  }
  return false;
}

std::string query_main_db(const fs::path& data, const std::string& sql) {
  return query_db(data / "database" / "tuvel.db", sql);
}

std::string query_db(const fs::path& file, const std::string& sql) {
  Db db(file);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db.db);
    return "(error)";
  }
  std::string out = "(none)";
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    // The text belongs to the statement and is freed by the finalize below, so it is copied into
    // `out` first. An SQL NULL comes as a null pointer and becomes "(null)", distinct from
    // "(none)".
    out = text == nullptr ? "(null)" : reinterpret_cast<const char*>(text);
  }
  // Has to happen before `db` is destroyed: `sqlite3_close` refuses to close a connection that
  // still has an open statement.
  sqlite3_finalize(statement);
  return out;
}

void exec_main_db(const fs::path& data, const std::string& sql) {
  Db db(data / "database" / "tuvel.db");
  char* error = nullptr;
  // `sql` may hold several statements separated by semicolons. They run in order up to the first
  // error, and those already run stay in effect unless the text opens a transaction itself.
  if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (error ? error : "?");
  }
  // SQLite allocates the message, so SQLite has to free it; on success the pointer is null and
  // this does nothing.
  sqlite3_free(error);
}

}  // namespace tuvel_test
