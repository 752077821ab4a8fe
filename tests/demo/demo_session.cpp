/*
 * Runs a scripted session against a core process and turns what came back into a text report. A
 * child service supplies hosts, keys and an account; its first output line fills the environment
 * of the core, which then speaks JSON, one message a line, over its pipes. Sync notifications are
 * folded into a mirror of the core's state, and the steps send a message, wait for a condition on
 * that mirror and copy results into the shared Run. The steps build on one another: later ones use
 * the pins, hits and board that earlier ones left, so their order matters. A failed wait throws,
 * and the run returns the text as its error.
 */
#include "demo/demo_session.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/write.h"
#include "demo/demo_pictures.h"
#include "fakes/child_process.h"
#include "fakes/front_end.h"
#include "library/media/picture_files.h"

namespace tuvel_demo {
namespace {

namespace json = tuvel_base::json;
using Clock = std::chrono::steady_clock;

// A step that did not see what it waited for: the run stops with this text.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Any wait for the core: generous, as a loaded machine is slow but never this slow.
constexpr auto kPatience = std::chrono::seconds(60);
// The account's import and its three per-pin tasks, each picked up on the task runner's next look
// and run in a worker process: minutes on a loaded machine with sanitizers.
constexpr auto kImportPatience = std::chrono::seconds(240);

// No one answers on this port: the name servers point here, so the core reaches nothing outside
// this machine.
constexpr const char* kNowhere = "127.0.0.1:9";

// Looks a key up without failing: a value that is no object, or an object without the key, gives a
// shared null, so calls can be nested to any depth. The result is a reference into `value`, or to
// the static null, and must not outlive `value`.
const json::Value& at(const json::Value& value, std::string_view key) {
  static const json::Value kNull;
  const json::Object* object = value.if_object();
  const json::Value* found = object == nullptr ? nullptr : object->find(key);
  return found == nullptr ? kNull : *found;
}

// A value of another type, or a missing one, reads as an empty string, so callers that must tell
// absent from empty test `is_null` on the value itself.
std::string text(const json::Value& value) {
  const std::string* s = value.if_string();
  return s == nullptr ? std::string() : *s;
}

// Gives 0 for whatever is not held as an unsigned integer. Missing and zero look alike, which is
// why waits on counts also ask for a value above 0.
std::uint64_t number(const json::Value& value) {
  const std::uint64_t* n = value.if_unsigned();
  return n == nullptr ? 0 : *n;
}

// ---- The core over its pipes ----

// Where the demo's service listens and whom it lets sign in, as its program prints it.
struct Where {
  std::string api;     // the API, its sync server and its websocket endpoint (TLS)
  std::string images;  // the image host (plain HTTP)
  std::string username, password;
  std::string client_key, client_secret;
  std::uint64_t boards = 0, pins = 0;
};

// The demo's service as a child: it serves until its input is closed (when this goes).
class Service {
 public:
  // Blocks until the child has printed its first line, since the core can't be started before the
  // hosts and keys in it are known. If a check throws, `child_` is already built and is destroyed
  // with the half-made object.
  Service(const Options& options, Run& run)
      : child_(
            tuvel_test::ChildCommand{.program = options.service, .env = tuvel_test::clean_env()}) {
    auto line = child_.read_line(kPatience);
    if (!line) throw Failure(options.service + " printed no line");
    auto value = json::parse(*line);
    if (!value) throw Failure(options.service + " printed no JSON: " + *line);
    where = Where{text(at(*value, "api")),        text(at(*value, "images")),
                  text(at(*value, "username")),   text(at(*value, "password")),
                  text(at(*value, "client_key")), text(at(*value, "client_secret")),
                  number(at(*value, "boards")),   number(at(*value, "pins"))};
    // Only the hosts are required here; an absent name, key or count stays empty or 0 in `where`.
    if (where.api.empty() || where.images.empty()) throw Failure("no hosts in " + *line);
    run.service_api = where.api;
    run.service_images = where.images;
    run.service_boards = where.boards;
    run.service_pins = where.pins;
  }

  Where where;

 private:
  tuvel_test::FrontEnd child_;
};

// Talks to the core and mirrors its state. Messages are read one at a time through `next`, and the
// changes in a sync notification go through `take`. The mirror moves only while a wait is reading:
// after a plain `send` the fields below still hold the old state.
class Session {
 public:
  // The core on the demo's data folder, the service's hosts in place of the built-in ones.
  Session(const Options& options, const Where& where, std::ofstream& raw, Run& run)
      : run_(run),
        raw_(raw),
        front_(tuvel_test::ChildCommand{
            .program = options.core,
            .args = {"--path", (options.dir / "data").string(), "--log_dir",
                     (options.dir / "logs").string()},
            .env = tuvel_test::clean_env({{"TUVEL_FILENAME_AS_DESC", "true"},
                                          {"TUVEL_API_HOST", where.api},
                                          {"TUVEL_SYNC_HOST", where.api},
                                          {"TUVEL_WS_HOST", where.api},
                                          {"TUVEL_IMG_HOST", where.images},
                                          {"TUVEL_AVATAR_HOST", where.images},
                                          {"TUVEL_CLIENT_KEY", where.client_key},
                                          {"TUVEL_CLIENT_SECRET", where.client_secret},
                                          // The service's certificate is made at its start.
                                          {"TUVEL_CURL_SSL_VERIFY_PEER", "0"},
                                          {"TUVEL_CURL_SSL_VERIFY_HOST", "0"},
                                          {"TUVEL_DNS_SERVERS", kNowhere}})}) {}

  // The line is logged before it is sent, so in the raw file a message stands above the lines read
  // after it.
  void send(const std::string& line) {
    raw_ << "> " << line << '\n';
    front_.send(line);
  }

  // Reads "sync" notifications until a change satisfies `last`; `seen` gets every change first.
  // Any other line is an answer to a request, which `request` reads.
  template <class Last>
  void until(const std::string& what, Last last,
             std::chrono::seconds patience = std::chrono::seconds(kPatience)) {
    // One deadline for the whole wait: a core that keeps sending unrelated changes doesn't extend
    // it.
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
      // A message that isn't a sync notification ends the wait with a failure, so no answer to a
      // request may be outstanding when this is called.
      const json::Value message = next(deadline);
      if (text(at(message, "method")) != "sync") {
        throw Failure("waiting for " + what + ", got " + json::to_text(message));
      }
      bool found = false;
      for (const json::Value& change : *at(at(message, "params"), "changes").if_array()) {
        take(change);
        // `last` stands before `found` so that it runs for each change, even after one has
        // matched. The whole notification is taken in before the wait returns, and predicates that
        // also report progress miss nothing.
        found = last(change) || found;
      }
      if (found) return;
    }
    throw Failure("no " + what + " within " + std::to_string(patience.count()) + " s");
  }

  // As `until`, for a condition on the state kept so far: it may already hold.
  template <class Holds>
  void until_state(const std::string& what, Holds holds,
                   std::chrono::seconds patience = std::chrono::seconds(kPatience)) {
    // Tested before reading: if an earlier message already brought the state about, the core may
    // have nothing more to say and a plain `until` would run into its deadline.
    if (holds()) return;
    until(
        what, [&](const json::Value&) { return holds(); }, patience);
  }

  // The routing's state pass: it writes "/status/ws-connected" last, after everything the
  // messages before it wrote.
  void settle() {
    send(R"({"ns":"routing","method":"sync_state"})");
    until("the state pass",
          [](const json::Value& c) { return text(at(c, "path")) == "/status/ws-connected"; });
  }

  // The answer's "result" (an error answer fails the step).
  json::Value request(std::uint64_t id, const std::string& method) {
    send(R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"("})");
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
      json::Value message = next(deadline);
      if (text(at(message, "method")) == "sync") {
        for (const json::Value& change : *at(at(message, "params"), "changes").if_array()) {
          take(change);
        }
        continue;
      }
      if (!at(message, "error").is_null()) throw Failure(method + ": " + json::to_text(message));
      return at(message, "result");
    }
  }

  // Closing the input ends the conversation, so this comes last, after the quit message. Returns
  // the exit status of the core.
  int finish() {
    front_.close_input();
    return front_.wait(kPatience);
  }

  // What the state tells, kept as the changes come.
  std::uint64_t route = 0;  // the current route's id
  // Stays at its old value if no entry of "routes" has the current id.
  std::string page;         // and its page
  // Null until the first state comes and again once the route's props are dropped. The timeline
  // step also sets it to null to wait for a fresh one.
  json::Value waterfall;    // the last waterfall state of the current route
  // Replaced only by a change that carries a zoom state; unlike `waterfall`, it is not cleared
  // when the route's props are dropped.
  json::Value zoom;
  json::Value scrollbar;  // the last timeline scroll bar
  json::Value timeline;   // the last timeline grid ("cells", "segments")
  // The pin ids of each route's pins entries, in order and each once, by the entries' path: a
  // route's first entries may come in the same notification as the "/router" change to it.
  std::map<std::string, std::vector<std::string>> written_at;
  // The same ids as a set. A pin merged a second time is appended to the list again but counts
  // once here, so the scroll step takes its count from this one.
  std::map<std::string, std::set<std::string>> loaded_at;
  // Follows the current route: with `route` 3 the key is "/props/~i3/pins". The lookup makes an
  // empty entry for a route that has had no pins yet.
  std::vector<std::string>& written() { return written_at[props() + "/pins"]; }
  std::set<std::string>& loaded() { return loaded_at[props() + "/pins"]; }
  // A path ends in the id that the message gave the action: id 2 reports at "/actions/~i2".
  // Reusing an id would merge two actions into one report.
  std::map<std::string, json::Value> actions;  // the merged reports, by action path
  std::map<std::string, json::Value> boards;   // by id
  std::map<std::string, json::Value> tasks;    // the last progress of each task, by name
  json::Value token;                           // "/token": the account signed in
  // The board step reads this once its create action has settled, to learn the id of the new
  // board.
  std::string unnamed_board;

  std::string props() const { return "/props/~i" + std::to_string(route); }

 private:
  // The single place where lines come in: it logs the raw line before parsing, so text that isn't
  // JSON is in the file too, and counts the sync notifications for the report.
  json::Value next(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left may have reached zero or gone below it since the caller looked at the clock;
    // -5 ms becomes 1 ms, so the read gets a positive timeout.
    auto line = front_.read_line(std::max(left, std::chrono::milliseconds(1)));
    // A timeout and the end of the output both arrive as an empty optional, hence the wording.
    if (!line) throw Failure("tuvel-core went quiet (or ended)");
    raw_ << "< " << *line << '\n';
    auto value = json::parse(*line);
    if (!value) throw Failure("not JSON: " + *line);
    if (text(at(*value, "method")) == "sync") ++run_.syncs;
    return std::move(*value);
  }

  // Folds one change into the mirror, choosing by path. Changes must come in the order received:
  // "/router" sets `route`, and the `props()` comparisons for the changes after it use the new id.
  // Props of other routes are passed over, except their pins, which are kept by path.
  void take(const json::Value& change) {
    const std::string path = text(at(change, "path"));
    const std::string type = text(at(change, "type"));
    const json::Value& value = at(change, "value");
    // Recorded for each change, also for paths that no branch below handles; the report prints how
    // many different ones there were.
    run_.paths.insert(path);
    if (path == "/router") {
      route = number(at(value, "current"));
      for (const json::Value& r : *at(value, "routes").if_array()) {
        if (number(at(r, "id")) == route) page = text(at(r, "page"));
      }
    } else if (path == props() && type == "dissoc") {
      // The route's props are gone, so its pins and waterfall go with them. This branch has to
      // stand before the next one, which accepts the same path whatever the type.
      written().clear();
      loaded().clear();
      waterfall = nullptr;
    } else if (path == props()) {
      // A change may carry only some of these keys. An absent key reads as null and must leave the
      // last known state alone.
      if (!at(value, "waterfall").is_null()) waterfall = at(value, "waterfall");
      if (!at(value, "zoom").is_null()) zoom = at(value, "zoom");
      if (!at(value, "scrollbar").is_null()) scrollbar = at(value, "scrollbar");
      // Kept whole, not just its "cells", since the grid's parts come together in one value.
      if (!at(value, "cells").is_null()) timeline = value;
    } else if (path.starts_with("/props/~i") && path.ends_with("/pins") &&
               value.if_object() != nullptr) {
      std::vector<std::string> ids;
      for (const auto& m : value.if_object()->members()) {
        // Drops the two-character mark in front of the id. The rest must be a decimal number, as
        // the sort below converts it.
        const std::string id = m.key.substr(2);
        ids.push_back(id);
        // A later merge of a pin may carry only what changed (its colour, its service id).
        if (!at(m.value, "path").is_null()) {
          // Only the part up to the first dash goes, so dashes in the file's own name survive:
          // "17-harbour-1.jpg" becomes "harbour-1.jpg".
          std::string name = fs::path(text(at(m.value, "path"))).filename().string();
          // Masters are stored as "<pin id>-<file name>".
          if (const auto dash = name.find('-'); dash != std::string::npos) name.erase(0, dash + 1);
          run_.names[id] = name;
        }
        // Width and height are stored as a pair when the width is present; `cells_of` needs both
        // to work out how high a pin is drawn.
        if (!at(m.value, "img_width").is_null()) {
          run_.sizes[id] = {number(at(m.value, "img_width")), number(at(m.value, "img_height"))};
        }
      }
      // Keys come in text order; a page's pins are loaded newest first.
      std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        // Compared as numbers: as text "9" would sort as newer than "10".
        return std::stoll(a) > std::stoll(b);
      });
      // The sort covers this batch alone; the batch then goes behind the ones before it, so the
      // list keeps the order of loading.
      written_at[path].insert(written_at[path].end(), ids.begin(), ids.end());
      loaded_at[path].insert(ids.begin(), ids.end());
    } else if (path.starts_with("/actions/") && value.if_object() != nullptr) {
      // A report arrives in pieces and is merged key by key, the newer value replacing the older
      // one whole. A change with only "done?" thus leaves "progress" and "failed" in place, and
      // the import step still finds them at the end.
      json::Value& report = actions[path];
      if (report.if_object() == nullptr) report = json::Object{};
      for (const auto& m : value.if_object()->members()) {
        if (json::Value* had = report.if_object()->find(m.key)) {
          *had = m.value;
        } else {
          report.if_object()->emplace_back(m.key, m.value);
        }
      }
    } else if (path.starts_with("/tasks/~s") && value.if_object() != nullptr) {
      // Replaced whole, unlike an action's report, and filed under the "name" in the value, which
      // is what the import step looks up.
      tasks[text(at(value, "name"))] = value;
    } else if (path == "/token") {
      token = value;
    } else if (path == "/unnamed/board") {
      unnamed_board = text(value);
    } else if (path.starts_with("/boards/~s") && type == "assoc") {
      // "/boards/~s" is 10 characters long, so "/boards/~s42" is filed under "42", the same key
      // that the whole "/boards" map gives after its two-character mark is dropped.
      boards[path.substr(10)] = value;
    } else if (path == "/boards" && value.if_object() != nullptr) {
      for (const auto& m : value.if_object()->members()) boards[m.key.substr(2)] = m.value;
    }
  }

  // Both references must outlive the session; `run` owns them and `run_steps` ends before they go.
  Run& run_;
  std::ofstream& raw_;
  tuvel_test::FrontEnd front_;
};

// The cells of a waterfall state, with the heights the front end draws them at: the image
// scaled to the column, at most five columns high.
std::vector<Cell> cells_of(const json::Value& waterfall, const Run& run) {
  // Works from the pin sizes gathered by `Session::take`. A 320x240 image in a 200 px column gets
  // 240 * 200 / 320 = 150 px; a 100x2000 one would get 4000 and is held to 5 * 200 = 1000.
  std::vector<Cell> out;
  const std::uint64_t w = number(at(waterfall, "cell_width"));
  const json::Array* cells = at(waterfall, "cells").if_array();
  if (cells == nullptr) return out;
  for (const json::Value& c : *cells) {
    Cell cell{text(at(c, "id")), number(at(c, "x")), number(at(c, "y")), w, 0};
    // A pin whose size hasn't come, or has width 0, keeps height 0; the test also keeps the
    // division below from dividing by zero.
    if (auto size = run.sizes.find(cell.id); size != run.sizes.end() && size->second.first > 0) {
      cell.h = std::min(size->second.second * w / size->second.first, 5 * w);
    }
    out.push_back(std::move(cell));
  }
  // Reading order, top to bottom and then left to right, so the first entries are the top of the
  // grid and `front()` is its top left cell.
  std::sort(out.begin(), out.end(),
            [](const Cell& a, const Cell& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return out;
}

// The ids by number, highest first, wherever the cells stand in the grid. The tag step depends on
// this when it takes the first three as the newest.
std::vector<std::string> ids_of(const std::vector<Cell>& cells) {
  std::vector<std::string> out;
  for (const Cell& c : cells) out.push_back(c.id);
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return std::stoll(a) > std::stoll(b);
  });
  return out;
}

// Goes by the first bytes, so an error page or an empty reply gives an empty string, which `fetch`
// takes as "not yet".
std::string picture_type(const std::string& bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return "JPEG";
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "PNG";
  if (bytes.starts_with("GIF8")) return "GIF";
  // In a WebP file a four-byte length stands between "RIFF" and "WEBP", hence offset 8. The size
  // test keeps `substr` within the string.
  if (bytes.size() > 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "WebP";
  return "";
}

std::string log_port(const fs::path& log) {
  const std::string text = tuvel_test::read_file(log);
  const std::string mark = "File Server Listening on port: ";
  // Searched from the end, so if the log holds several such lines the last one counts. The port is
  // the rest of that line: "port: 8123" gives "8123".
  const auto at = text.rfind(mark);
  if (at == std::string::npos) throw Failure("the log names no file server port");
  return text.substr(at + mark.size(), text.find('\n', at) - at - mark.size());
}

// GET with curl until the reply is a picture: a thumbnail or cover may still be in the making.
Fetched fetch(const std::string& what, const std::string& url) {
  Fetched out{what, url, "", 0};
  const auto deadline = Clock::now() + kPatience;
  std::string last;
  while (Clock::now() < deadline) {
    auto r = tuvel_test::run_child({.program = "/usr/bin/curl",
                                    .args = {"-s", "--max-time", "10", url},
                                    .env = tuvel_test::clean_env()});
    // Without a fail option curl ends with 0 for an HTTP error too, so a reply like 404 is tried
    // again below. Another status means that the transfer itself failed, which ends the step at
    // once.
    if (r.status != 0)
      throw Failure("curl " + url + " ended with status " + std::to_string(r.status));
    out.type = picture_type(r.out);
    out.bytes = r.out.size();
    if (!out.type.empty()) return out;
    // The start of the last useless reply goes into the failure text, cut to 200 bytes so that a
    // long body doesn't flood it.
    last = r.out.substr(0, 200);
    // The core makes it in the background; ask again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  throw Failure(url + " gave no picture: " + last);
}

class Steps {
 public:
  explicit Steps(Run& run) : run_(run) {}

  // Runs and times `body`, whose returned text becomes the outcome in the report. A step that
  // throws is not recorded; a Failure is thrown on with the step's name in front, while other
  // exceptions pass unchanged.
  template <class Body>
  void step(std::string name, std::string sent, Body body) {
    const auto start = Clock::now();
    std::string outcome;
    try {
      outcome = body();
    } catch (const Failure& f) {
      throw Failure(name + ": " + f.what());
    }
    // `name` may be moved from only here, after the body, because the handler above still needs
    // it.
    run_.steps.push_back(
        Step{std::move(name), std::move(sent), std::move(outcome),
             std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)});
  }

 private:
  Run& run_;
};

std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : std::string(sep)) + item;
  return out;
}

// The inside of a JSON array: ids 7 and 9 give "7","9" with the quotes, and an empty list gives
// nothing, so the caller's brackets become [].
std::string id_list(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "\"" : ",\"") + id + "\"";
  return out;
}

// The action at `path` has ended or waits for the user.
bool settled_action(const json::Value& report) {
  // A missing key reads as null, which is not true, so an action that has reported neither key
  // counts as still running.
  return at(report, "done?") == json::Value(true) || at(report, "paused?") == json::Value(true);
}

void run_steps(const Options& options, Run& run, std::ofstream& raw) {
  const fs::path data = options.dir / "data";
  Steps steps(run);

  steps.step("make pictures", "", [&] {
    run.pictures = make_pictures(options.dir / "pictures");
    std::string formats;
    for (const auto& [ext, n] : run.pictures.formats) {
      formats += (formats.empty() ? "" : ", ") + std::to_string(n) + " " + ext;
    }
    return std::to_string(run.pictures.pictures.size()) + " pictures (" + formats +
           "), 1 broken file";
  });

  // An optional, because the service is started inside a timed step but has to live on after it.
  // `core` is declared later and so destroyed first: the service stays up for as long as the core
  // runs.
  std::optional<Service> service;
  steps.step("service", "tuvel-demo-service", [&] {
    service.emplace(options, run);
    return "API " + run.service_api + ", images " + run.service_images + ": an account of " +
           std::to_string(run.service_boards) + " boards, " + std::to_string(run.service_pins) +
           " pins";
  });

  // Only starts the process; its first line is read in the step below, so a core that fails to
  // come up is reported as a failure of "start".
  Session core(options, service->where, raw, run);
  steps.step("start", "client started, window connect 1200x800", [&] {
    core.send(R"({"ns":"client","method":"started"})");
    core.send(R"({"ns":"window","method":"connect","params":{"width":1200,"height":800,)"
              R"("navbar_height":64,"scrollbar_width":17}})");
    core.until("the index page", [&](const json::Value&) { return core.page == "index"; });
    core.settle();
    return "route " + std::to_string(core.route) + ": " + core.page + ", no one signed in";
  });

  // As the front end does on its sign-in form: the password grant, then the importing page.
  steps.step("sign in", "auth login {password grant}", [&] {
    // `to_text` puts the quotes around both values and escapes them, so the surrounding text must
    // not add quotes of its own.
    core.send(R"({"ns":"auth","method":"login","params":{"grant":{"type":"password",)"
              R"("username":)" +
              json::to_text(json::Value(service->where.username)) + R"(,"password":)" +
              json::to_text(json::Value(service->where.password)) + "}}}");
    // The token and the page may come in separate changes and in either order, so the condition
    // looks at the mirror and not at one change.
    core.until_state("the importing page",
                     [&] { return !core.token.is_null() && core.page == "importing"; });
    run.signed_in = text(at(core.token, "urlname"));
    return "signed in as \"" + run.signed_in + "\" (user " + text(at(core.token, "user_id")) +
           "), route " + std::to_string(core.route) + ": " + core.page;
  });

  // The importing page starts the account's import; the thumbnails, colours and files of its
  // pins follow, each a task that writes its progress under "/tasks" and ends at its total.
  steps.step("import account", "action initial_sync", [&] {
    // This step doesn't watch the action's own report; it follows the tasks, as the later ones run
    // on after the import itself.
    core.send(R"({"ns":"action","method":"initial_sync","params":{"id":1}})");
    const std::vector<std::string> chain = {"initial_sync", "initial_make_thumbs",
                                            "initial_extract_colors", "initial_fetch_files"};
    const auto ended = [&](const std::string& name) {
      auto task = core.tasks.find(name);
      if (task == core.tasks.end()) return false;
      const std::uint64_t total = number(at(task->second, "total"));
      // The total must be above 0: a task announced as 0 of 0 would otherwise pass as finished
      // before it had begun.
      return total > 0 && number(at(task->second, "done")) == total;
    };
    // The last "done/total" of each task. The condition below runs for each change that comes in,
    // and without this the callback would repeat the same figure many times.
    std::map<std::string, std::string> shown;
    core.until_state(
        "the account's import and its follow-up tasks",
        [&] {
          for (const std::string& name : chain) {
            auto task = core.tasks.find(name);
            if (task == core.tasks.end()) continue;
            const std::string now = std::to_string(number(at(task->second, "done"))) + "/" +
                                    std::to_string(number(at(task->second, "total")));
            if (shown[name] != now && options.on_progress) options.on_progress(name, now);
            shown[name] = now;
          }
          // A task that hasn't appeared yet is not ended, so the wait can't finish in the gap
          // between one task and the next.
          return std::all_of(chain.begin(), chain.end(), ended);
        },
        kImportPatience);
    // The scroll step adds this to the imported files to know how many pins the library holds.
    run.account_pins = number(at(core.tasks["initial_sync"], "total"));
    return std::to_string(run.account_pins) + " pins; thumbnails, colours and files of " +
           std::to_string(number(at(core.tasks["initial_fetch_files"], "total"))) + " pins";
  });

  steps.step("import", "action create_pin {recursive, the folder}", [&] {
    core.send(R"({"ns":"action","method":"create_pin","params":{"id":2,"recursive":true,)"
              R"("create_board_in":"0","paths":[{"path":)" +
              json::to_text(json::Value(run.pictures.folder.string())) + "}]}}");
    std::string shown;
    // The mirror has already merged the change when the predicate runs, so it reads the full
    // report and uses the change only for its path. A pause ends the wait as well, as the broken
    // file leaves the action waiting for the user.
    core.until("the import's end", [&](const json::Value& c) {
      if (text(at(c, "path")) != "/actions/~i2") return false;
      const json::Value& report = core.actions["/actions/~i2"];
      const json::Value& progress = at(report, "progress");
      const std::string now = std::to_string(number(at(progress, "done"))) + "/" +
                              std::to_string(number(at(progress, "total")));
      if (!progress.is_null() && now != shown && options.on_progress)
        options.on_progress("import", now);
      if (!progress.is_null()) shown = now;
      return settled_action(report);
    });
    // A copy: `failed` and `entry` point into it and stay valid while later changes are merged
    // into the mirror's report.
    const json::Value report = core.actions["/actions/~i2"];
    run.import_total = number(at(at(report, "progress"), "total"));
    const json::Array* failed = at(report, "failed").if_array();
    // Exactly one failure is expected, the cut-off JPEG. None would mean that it was accepted,
    // more would mean that a good picture was refused.
    if (failed == nullptr || failed->size() != 1) {
      throw Failure("expected one failed file, the action says " + json::to_text(report));
    }
    const json::Value& entry = (*failed)[0];
    run.failed_path = text(at(at(at(entry, "job"), "data"), "path"));
    run.failed_reason = text(at(at(entry, "error"), "message"));
    // The user lets the broken file go: its task is deleted and the action ends.
    core.send(R"({"ns":"command","method":"delete_tasks","params":{"id":2,"task_ids":[")" +
              text(at(entry, "task_id")) + R"("]}})");
    core.until("the import's end", [&](const json::Value& c) {
      return text(at(c, "path")) == "/actions/~i2" &&
             at(core.actions["/actions/~i2"], "done?") == json::Value(true);
    });
    const json::Value& progress = at(core.actions["/actions/~i2"], "progress");
    run.imported = number(at(progress, "done"));
    return std::to_string(run.imported) + " of " + std::to_string(run.import_total) +
           " imported, 1 failed";
  });

  steps.step("open pins page", "router push boards_all, then pins_all", [&] {
    core.send(R"({"ns":"router","method":"push","params":{"route":{"page":"boards_all"}}})");
    core.until("the boards page", [&](const json::Value&) { return core.page == "boards_all"; });
    // Kept so that the next wait can ask for a new route as well as a new page name.
    const std::uint64_t boards_route = core.route;
    core.send(R"({"ns":"router","method":"push","params":{"route":{"page":"pins_all",)"
              R"("params":{"filter":null}}}})");
    core.until("the pins page", [&](const json::Value&) {
      return core.route != boards_route && core.page == "pins_all";
    });
    // The page loads its first pins in a later turn: two rows of cells at least.
    core.until_state("the pins page's grid", [&] {
      const std::uint64_t cols = number(at(core.waterfall, "cols"));
      // Without the test on `cols` an empty waterfall would pass, as 0 cells are at least 2 * 0.
      // With 4 columns the wait lasts until 8 cells are there.
      return cols > 0 && cells_of(core.waterfall, run).size() >= 2 * cols;
    });
    // The figures below are read after a full state pass, so columns, height and cells belong to
    // the same state.
    core.settle();
    run.cols = number(at(core.waterfall, "cols"));
    run.cell_width = number(at(core.waterfall, "cell_width"));
    run.grid_height = number(at(core.waterfall, "height"));
    run.first_cells = cells_of(core.waterfall, run);
    return std::to_string(run.cols) + " columns of " + std::to_string(run.cell_width) + " px, " +
           std::to_string(run.first_cells.size()) + " cells shown, grid " +
           std::to_string(run.grid_height) + " px high";
  });

  steps.step("scroll", "view scroll to the end, again as pins come", [&] {
    // The page loads its next pins as the view nears the grid's end, as a person scrolls down.
    const std::uint64_t all = run.account_pins + run.imported;
    std::size_t scrolls = 0;
    // Ends when each pin of the account and the folder has been loaded. A scroll that brings no
    // new pins fails in the wait below, so the loop can't turn for ever.
    while (core.loaded().size() < all) {
      const std::uint64_t height = number(at(core.waterfall, "height"));
      const std::uint64_t viewport = number(at(core.waterfall, "viewport_height"));
      // The furthest offset at which the view is still full: a grid 5000 px high in a viewport of
      // 700 px gives 4300. The test keeps the unsigned subtraction from wrapping when the grid is
      // shorter than the view. The height is read anew each time, as the grid grows.
      run.scrolled_to = height > viewport ? height - viewport : 0;
      // Counted before sending, so that the wait measures growth caused after this point.
      const std::size_t had = core.loaded().size();
      core.send(R"({"ns":"view","method":"scroll","params":{"view_id":1,"x":0,"y":)" +
                std::to_string(run.scrolled_to) + "}}");
      ++scrolls;
      core.until_state("more pins loaded", [&] { return core.loaded().size() > had; });
    }
    core.settle();
    run.cells_after_scroll = cells_of(core.waterfall, run).size();
    return std::to_string(scrolls) + " scrolls, to y " + std::to_string(run.scrolled_to) + ": " +
           std::to_string(run.cells_after_scroll) + " cells shown, " +
           std::to_string(core.loaded().size()) + " pins loaded";
  });

  steps.step("zoom", "view zoom factor 70", [&] {
    // Back to the top first, so the cells recorded after the zoom are those at the start of the
    // grid, not those around the last scroll position.
    core.send(R"({"ns":"view","method":"scroll","params":{"view_id":1,"x":0,"y":0}})");
    core.send(R"({"ns":"view","method":"zoom","params":{"view_id":1,"factor":70}})");
    core.settle();
    run.zoom_label = text(at(core.zoom, "label"));
    run.zoomed_cols = number(at(core.waterfall, "cols"));
    run.zoomed_cells = cells_of(core.waterfall, run);
    return "cells of " + run.zoom_label + ", " + std::to_string(run.zoomed_cols) + " columns";
  });

  steps.step("timeline", "window layout timeline, then waterfall", [&] {
    core.send(R"({"ns":"window","method":"layout","params":{"mode":"timeline",)"
              R"("show_sidebar":true,"show_inspector":true}})");
    // An empty list of anchors isn't enough, as the labels are copied out just below.
    core.until_state("the timeline's anchors", [&] {
      const json::Array* anchors = at(core.scrollbar, "anchors").if_array();
      return anchors != nullptr && !anchors->empty();
    });
    core.settle();
    for (const json::Value& a : *at(core.scrollbar, "anchors").if_array()) {
      run.anchors.push_back(text(at(a, "label")));
    }
    // The timeline's cells come by segment.
    if (const json::Object* segments = at(core.timeline, "cells").if_object()) {
      for (const auto& m : segments->members()) {
        // Adds up the cells over the segments; a segment whose value is no array adds nothing.
        if (const json::Array* cells = m.value.if_array()) run.timeline_cells += cells->size();
      }
    }
    // Forgets the grid from before the timeline. It would satisfy the wait below at once, and the
    // step would pass without the core having sent a waterfall again.
    core.waterfall = nullptr;
    core.send(R"({"ns":"window","method":"layout","params":{"mode":"waterfall",)"
              R"("show_sidebar":true,"show_inspector":true}})");
    core.until_state("the waterfall", [&] { return !core.waterfall.is_null(); });
    core.settle();
    run.waterfall_again = !core.waterfall.is_null();
    return std::to_string(run.anchors.size()) + " anchors, " + std::to_string(run.timeline_cells) +
           " cells; back to the waterfall";
  });

  // A filter's hits, asked again until `expected` pins are found: the index takes a pin in once
  // its background work (thumbnail, palette) is done, or once an edit of it is.
  const auto search = [&](const std::string& filter, std::size_t expected) {
    std::vector<std::string> hits;
    const auto deadline = Clock::now() + kPatience;
    do {
      // `filter` is one complete JSON object, placed as the only entry of the list.
      core.send(R"({"ns":"page","method":"set_filters","params":{"filters":[)" + filter + "]}}");
      core.settle();
      hits = ids_of(cells_of(core.waterfall, run));
      // Cleared after each try, hits or not, so the next try sets the filter afresh and the steps
      // that follow see the unfiltered page.
      core.send(R"({"ns":"page","method":"clear_filters"})");
      core.settle();
      // More hits than expected are fine, as pins of the account may match too. With an `expected`
      // of 0 the first answer is taken.
      if (hits.size() >= expected) return hits;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (Clock::now() < deadline);
    // Out of time: the last, shorter list is returned and no Failure thrown, so the step's outcome
    // shows the lower count.
    return hits;
  };

  steps.step("search tag", "action add_pin_tags, page set_filters [{tag}]", [&] {
    run.tag = "favourite";
    // The newest three pins get the tag.
    const std::vector<std::string> shown = ids_of(cells_of(core.waterfall, run));
    // Takes fewer than three if fewer are shown, so the end iterator never passes the list.
    run.tagged.assign(shown.begin(), shown.begin() + std::min<std::size_t>(3, shown.size()));
    core.send(R"({"ns":"action","method":"add_pin_tags","params":{"id":3,"pin_ids":[)" +
              id_list(run.tagged) + R"(],"tags":[")" + run.tag + R"("]}})");
    // The action writes no progress: its edits come back as the tag's entry, once the change-log
    // job has counted it.
    core.until("the tag's entry",
               [&](const json::Value& c) { return text(at(c, "path")) == "/tags/~s" + run.tag; });
    run.tag_hits = search(R"({"tag":")" + run.tag + R"("})", run.tagged.size());
    return std::to_string(run.tag_hits.size()) + " hits for tag \"" + run.tag + "\"";
  });

  steps.step("search word", "page set_filters [{keyword}], clear_filters", [&] {
    run.word = "harbour";
    // Counted from the names that `make_pictures` gave: 6 JPEG files in the top folder and 2 PNG
    // files in "trips" start with "harbour-", which makes 8.
    std::size_t expected = 0;
    for (const auto& [path, name] : run.pictures.pictures)
      expected += name.starts_with(run.word + "-");
    run.word_hits = search(R"({"keyword":")" + run.word + R"("})", expected);
    return std::to_string(run.word_hits.size()) + " hits for \"" + run.word + "\"";
  });

  steps.step("board", "action create_board, action move_pin", [&] {
    run.board_title = "Harbours";
    core.send(R"({"ns":"action","method":"create_board","params":{"id":4,"title":")" +
              run.board_title + R"(","is_private":false,"collection_id":null}})");
    core.until("the new board", [&](const json::Value& c) {
      return text(at(c, "path")) == "/actions/~i4" && settled_action(core.actions["/actions/~i4"]);
    });
    // Read only after the create action has settled; the id goes into the move below and names the
    // board in later waits.
    run.board_id = core.unnamed_board;
    if (run.board_id.empty()) throw Failure("no \"/unnamed/board\" named the new board");
    run.moved = run.word_hits;
    core.send(R"({"ns":"action","method":"move_pin","params":{"id":5,"pin_ids":[)" +
              id_list(run.moved) + R"(],"board_id":")" + run.board_id + R"("}})");
    core.until("the move's end", [&](const json::Value& c) {
      return text(at(c, "path")) == "/actions/~i5" && settled_action(core.actions["/actions/~i5"]);
    });
    // The change-log job counts the board's pins in the background and publishes the board.
    core.until("the board's pin count", [&](const json::Value&) {
      auto board = core.boards.find(run.board_id);
      return board != core.boards.end() &&
             number(at(board->second, "pin_count")) == run.moved.size() &&
             !text(at(board->second, "covers")).empty();
    });
    run.board_covers = text(at(core.boards[run.board_id], "covers"));
    run.board_pin_count = number(at(core.boards[run.board_id], "pin_count"));
    return "board " + run.board_id + " \"" + run.board_title +
           "\": " + std::to_string(run.board_pin_count) + " pins";
  });

  steps.step("file server", "curl /thumbs/<pin> twice, /covers/<board>", [&] {
    // The port comes from the log file, in the folder handed to the core as "--log_dir".
    run.port = log_port(options.dir / "logs" / "tuvel-core.log");
    const std::string base = "http://127.0.0.1:" + run.port;
    // The newest pin is one of the folder's; the oldest came from the service, its thumbnail
    // made of what the image host served.
    if (run.first_cells.empty() || core.written().empty()) throw Failure("no pins to fetch");
    const std::string folder_pin = run.first_cells.front().id;
    // The lowest id by number among the pins loaded on the current route, found with the same
    // numeric comparison as the sorts above. The list is known not to be empty, so the iterator
    // may be read.
    const std::string service_pin = *std::min_element(
        core.written().begin(), core.written().end(),
        [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
    run.fetched.push_back(
        fetch("thumbnail of pin " + folder_pin + " (folder)", base + "/thumbs/" + folder_pin));
    run.fetched.push_back(
        fetch("thumbnail of pin " + service_pin + " (service)", base + "/thumbs/" + service_pin));
    run.fetched.push_back(
        fetch("cover of board " + run.board_id, base + "/covers/" + run.board_covers));
    std::string out;
    for (const Fetched& f : run.fetched) {
      out += (out.empty() ? "" : ", ") + f.type + " " + std::to_string(f.bytes) + " B";
    }
    return "port " + run.port + ": " + out;
  });

  steps.step("quit", "client quit, input closed", [&] {
    core.send(R"({"ns":"client","method":"quit"})");
    // The quit message has to be sent before this, as it closes the pipe that carries it.
    run.exit_status = core.finish();
    if (run.exit_status != 0) throw Failure("exit status " + std::to_string(run.exit_status));
    return std::string("exit status 0");
  });
}

// Text at or over the width comes back unchanged, without a space after it, so a column must be
// wider than its longest entry.
std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Seconds with two decimals: 1234 ms gives "1.23 s".
std::string ms(std::chrono::milliseconds took) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(2);
  out << static_cast<double>(took.count()) / 1000.0 << " s";
  return out.str();
}

}  // namespace

// Writes the folder that the import step reads. Sizes and contents follow from a running number
// and nothing random, so each run makes the same set.
PictureSet make_pictures(const fs::path& folder) {
  PictureSet set;
  set.folder = folder;
  struct Group {
    const char* subfolder;
    const char* subject;
    const char* ext;
    int count;
  };
  // 60 pictures: four formats, three folder depths, landscape, portrait and square.
  const Group groups[] = {
      {"", "harbour", "jpg", 6},          {"", "forest", "jpg", 10},
      {"", "street", "png", 8},           {"trips", "mountain", "jpg", 10},
      {"trips", "harbour", "png", 2},     {"trips/2023", "river", "gif", 8},
      {"trips/2023", "desert", "tif", 6}, {"home", "cat", "jpg", 10},
  };
  int index = 0;
  for (const Group& g : groups) {
    // `index` is not reset between groups: it is the picture's number in the whole set, while `i`
    // counts within the group for the name.
    for (int i = 1; i <= g.count; ++i, ++index) {
      // Widths go from 320 to 800 in steps of 60, heights from 240 to 840 in steps of 50; picture
      // 1 is 380x290. The remainders repeat after 9 and 13 pictures, so a pair of sizes comes back
      // only after 117 and the 60 pictures all differ in size.
      const std::uint32_t w = 320 + static_cast<std::uint32_t>((index * 37) % 9) * 60;
      const std::uint32_t h = 240 + static_cast<std::uint32_t>((index * 53) % 13) * 50;
      // The search step relies on the subject and dash at the start of the name.
      const std::string name = std::string(g.subject) + "-" + std::to_string(i) + "." + g.ext;
      const fs::path path = folder / g.subfolder / name;
      fs::create_directories(path.parent_path());
      tuvel_test::media::write_file(path, picture_file(g.ext, w, h, index));
      // Keyed by the full path, as names alone needn't be unique across subfolders.
      set.pictures[path] = name;
      ++set.formats[g.ext];
    }
  }
  // A JPEG cut off after its first bytes: a name the import takes, a picture no one can read.
  const auto whole = picture_file("jpg", 400, 300, index);
  // Left out of `pictures` and `formats`, so their counts cover only the files that can be read.
  set.broken = folder / "home" / "broken.jpg";
  tuvel_test::media::write_file(set.broken, std::span(whole).first(200));
  return set;
}

// On success returns the filled Run. If a step throws, the partly filled one is dropped and only
// the message comes back; the raw file still holds the lines exchanged up to then.
std::expected<Run, std::string> run(const Options& options) {
  Run out;
  std::error_code ec;
  fs::create_directories(options.dir, ec);
  std::ofstream raw(options.raw_lines);
  if (!raw) return std::unexpected("cannot write " + options.raw_lines.string());
  try {
    run_steps(options, out, raw);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return out;
}

std::string report(const Run& run, const Options& options) {
  std::ostringstream out;
  // Finds a step by its exact name, so "sign in" and "import account" here must match the names
  // used in `run_steps`; a name that isn't found prints "?".
  const auto took = [&](std::string_view name) {
    for (const Step& s : run.steps) {
      if (s.name == name) return ms(s.took);
    }
    return std::string("?");
  };
  out << "tuvel-core demo: an empty library, signed in to the demo's service as \"" << run.signed_in
      << "\" in " << took("sign in") << "\n(tuvel-demo-service: API " << run.service_api
      << ", images " << run.service_images << "); its account of " << run.service_boards
      << " boards\nand " << run.account_pins << " pins imported, with thumbnails and files, in "
      << took("import account") << ". Then " << run.pictures.folder.string()
      << " is\nimported and the library looked at through the protocol.\n\n";
  // The widths 16, 46 and 9 are repeated in the rows below and have to be changed in both places.
  out << pad("step", 16) << pad("sent", 46) << pad("took", 9) << "came back\n";
  for (const Step& s : run.steps) {
    out << pad(s.name, 16) << pad(s.sent, 46) << pad(ms(s.took), 9) << s.outcome << '\n';
  }
  out << "\nfailed file: " << run.failed_path << "\n  reason: " << run.failed_reason << '\n';
  out << "\ngrid's first two rows (" << run.cols << " columns of " << run.cell_width << " px):\n"
      << "  " << pad("pin", 21) << pad("x", 6) << pad("y", 6) << pad("w", 6) << "h\n";
  // `first_cells` is in reading order, so the first 2 * cols entries stand for two rows; with
  // fewer cells the loop stops at the last.
  for (std::size_t i = 0; i < run.first_cells.size() && i < 2 * run.cols; ++i) {
    const Cell& c = run.first_cells[i];
    out << "  " << pad(c.id, 21) << pad(std::to_string(c.x), 6) << pad(std::to_string(c.y), 6)
        << pad(std::to_string(c.w), 6) << c.h << '\n';
  }
  out << "\ntimeline anchors: " << joined(run.anchors) << " (" << run.timeline_cells << " cells)\n";
  std::vector<std::string> hits;
  for (const auto& id : run.word_hits) {
    // Names were gathered from pin entries that carried a path; a hit without one prints "?" after
    // its id.
    auto name = run.names.find(id);
    hits.push_back(id + " " + (name == run.names.end() ? "?" : name->second));
  }
  out << "search \"" << run.word << "\": " << joined(hits) << '\n';
  out << "tag \"" << run.tag << "\" on " << joined(run.tagged)
      << ", found: " << joined(run.tag_hits) << '\n';
  out << "board \"" << run.board_title << "\" (" << run.board_id << "): " << run.board_pin_count
      << " pins\n";
  for (const Fetched& f : run.fetched) {
    out << f.what << ": " << f.url << " -> " << f.type << ", " << f.bytes << " bytes\n";
  }
  out << '\n'
      << run.syncs << " \"sync\" notifications, " << run.paths.size()
      << " state paths; every line sent and received: " << options.raw_lines.string() << '\n';
  return out.str();
}

}  // namespace tuvel_demo
