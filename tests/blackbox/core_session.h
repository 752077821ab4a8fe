#pragma once

// The real tuvel-core over pipes with a scripted front end, reading its lines as JSON: answers to
// requests and the state-tree changes of its "sync" notifications.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "fakes/child_process.h"
#include "fakes/front_end.h"

namespace tuvel_test {

namespace json = tuvel_base::json;

struct StateChange {
  std::string type;
  std::string path;
  // The value as compact JSON text (keys sorted); none for a dissoc.
  std::optional<std::string> value;

  bool operator==(const StateChange&) const = default;
};

// Prints as `type path value`, so failures show the change.
void PrintTo(const StateChange& change, std::ostream* out);

using Env = std::vector<std::pair<std::string, std::string>>;

class CoreSession {
 public:
  // The core with its data folder `<dir>/data` and its log in `<dir>/logs`, `extra` added to a
  // clean environment.
  explicit CoreSession(const std::filesystem::path& dir, Env extra = {});

  void send(const std::string& line);
  // "started", then the window's "connect" (1200 by 800, a scroll bar of 17).
  void start_and_connect();
  // `start_and_connect`, then the changes until "/router" shows the index page (no one is
  // signed in): the state the front end has once the library has started.
  std::vector<StateChange> start_signed_out();

  // The next line as JSON; null (and a test failure) when none comes in time.
  json::Value next();
  // The changes of the next "sync" notification; every line before it must be one too.
  std::vector<StateChange> next_sync();
  // The changes of every "sync" until one of them holds a change that `last` accepts, in order.
  std::vector<StateChange> syncs_until(const std::function<bool(const StateChange&)>& last);
  // Sends the request with `id` and gives its answer (the "result" or the "error" member, the
  // other one null). "sync" notifications before it are skipped and counted
  // (`syncs_before_answer`); any other line fails the test.
  std::pair<json::Value, json::Value> request(std::uint64_t id, const std::string& method,
                                              const std::string& params_json = "");
  int syncs_before_answer() const { return syncs_before_answer_; }

  // Ends the input, reads the output until it ends (as a front end does) and waits for the exit
  // status.
  int finish();
  std::string log() const;
  // Every thread's stack of the running core, from gdb when it is installed (else a note that it
  // is not): what a core that stopped answering waits on, taken before the test ends it.
  std::string stacks();
  // The messages of the log's records of that level and target on the main thread.
  std::vector<std::string> records(std::string_view level, std::string_view target) const;
  FrontEnd& front() { return front_; }
  const std::filesystem::path& data() const { return data_; }

 private:
  std::filesystem::path data_;
  std::filesystem::path log_file_;
  FrontEnd front_;
  int syncs_before_answer_ = 0;
};

// The first change at `path`, none when there is none.
const StateChange* find_change(const std::vector<StateChange>& changes, std::string_view path);
// The paths of the changes, in order.
std::vector<std::string> paths(const std::vector<StateChange>& changes);
// The last change at "/router" names this page as its current route's.
bool shows_page(const StateChange& change, std::string_view page);

// A scalar of the main database ("(none)" when the query gives no row).
std::string query_main_db(const std::filesystem::path& data, const std::string& sql);
// The same on another database file of the data folder.
std::string query_db(const std::filesystem::path& file, const std::string& sql);
// Runs statements on the main database.
void exec_main_db(const std::filesystem::path& data, const std::string& sql);

}  // namespace tuvel_test
