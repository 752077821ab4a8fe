// Seeded rounds of random edits on the service and in one or two libraries of the same account,
// under the fake service's faults (5xx pages, dropped connections, creates whose reply is lost,
// refused and failing sync-server requests, 429 refusals, expired tokens, a lagging server tree),
// with the service's clock off this machine's (up to two minutes either way, or an hour behind or
// ahead). After each round the faults go and every library syncs until nothing is left to do;
// then both trees have the same root, and the service and every library hold exactly the objects
// of the test's own model: nothing duplicated, lost or stale.
//
// Each round's random edits touch an object from one side only (an edit, a move into a board, a
// deletion with the pins it takes). Before them, now and then, one object is edited on the service
// and in a library, two seconds apart: the later edit wins on every side, the whole of its side's
// record (a library's edit that follows the service's carries what the library held, and an edit
// on the service that follows a library's, which the service has taken by then, keeps it). Library
// edits go through the library's own edit operations, so the change-log triggers carry them;
// service edits through the fake's own model.
//
// TUVEL_SYNC_SEED and TUVEL_SYNC_ROUNDS run other seeds and longer runs; a failure names its seed.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/dispatch_peer.h"
#include "fakes/service/fake_service.h"
#include "fakes/service/sync_server.h"
#include "fakes/service/ws_endpoint.h"
#include "fakes/test_log.h"
#include "library/account/api_client.h"
#include "library/context/context_builder.h"
#include "library/dispatch/sync/sync_job.h"
#include "library/event_recorder.h"
#include "library/jobs/job.h"
#include "library/jobs/task_runner.h"
#include "library/library.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"
#include "library/sync/hashtree/tree.h"
#include "library/sync/service_auth.h"
#include "library/sync/ws/client.h"
#include "library/util/hex.h"
#include "nuvolk/http_client/local_transport.h"

namespace tuvel_library {
namespace {

namespace fake = tuvel_test::service;
using Rows = std::vector<std::vector<std::string>>;

// The tasks that carry an edit to or from the service, or into the hash tree.
constexpr std::string_view kSyncTasks =
    "(name LIKE 'remote%' OR name LIKE 'hash_tree%' OR name LIKE 'sync%')";

// One library signed in to the account, imported and empty: its stores, its task runner, the API
// client through the test's transport and its websocket channel to the fake's endpoint.
class Side {
 public:
  Side(fake::FakeService& service, const std::string& name) : name_(name) {
    auto db = store::Database::open((dir_ / "database/tuvel.db").string(), false,
                                    {.key_dir = dir_ / "config"});
    if (!db) {
      ADD_FAILURE() << db.error().text();
      return;
    }
    db_.emplace(std::move(*db));
    scheduler_.emplace(*db_);
    synchronizer_.emplace((dir_ / "sync.db").string(), *db_);
    EXPECT_TRUE(db_->enable_triggers());
    const tuvel_nuvolk::models::Auth auth = tuvel_library::testing::signed_in_auth(service);
    EXPECT_TRUE(Authenticator(*db_).save_auth(auth));
    config::Config config(*db_, Preferences(dir_.path()));
    EXPECT_TRUE(config.put_library_status(config::LibraryStatus{config::LibraryStatus::Synced{1}}));
    config::Hosts hosts = config.hosts();
    hosts.api_host = service.host();
    const Authenticator holder(*db_);
    auto client = make_api_client(hosts, holder, local_.get());
    ws::client::Options options;
    options.switches =
        tuvel_nuvolk::http_client::Switches{.verify_peer = false, .verify_host = false};
    options.resolve_proxy = [](const tuvel_nuvolk::http::Uri&) {
      return tuvel_nuvolk::proxy::Proxy::direct();
    };
    ws_ = std::make_shared<ws::client::Client>(
        service.host(), true,
        std::make_unique<tuvel_test::DispatchPeer>([](std::string_view, tuvel_rpc::Value) {}),
        Library::credential_source(holder, client), options);
    context_.emplace(ContextBuilder(false, config)
                         .db(*db_)
                         .scheduler(*scheduler_)
                         .synchronizer(*synchronizer_)
                         .indexing(*search::Indexing::open(dir_ / "index"))
                         .thumb_store(*thumbs::ThumbStore::open((dir_ / "thumbs.db").string()))
                         .file_hasher(*file_hasher::FileHasher::open((dir_ / "hash.db").string()))
                         .auth(holder)
                         .client(client)
                         .event_bus(events_.bus())
                         .ws_client(ws_)
                         .build());
    library_.emplace(dir_.path(), *context_, nullptr);
    runner_ = std::make_unique<jobs::TaskRunner>(*context_);
    EXPECT_TRUE(ws_->connect());
  }
  ~Side() {
    runner_.reset();
    library_.reset();  // ends the channel's threads
  }

  const std::string& name() const { return name_; }
  const std::string& last_error() const { return last_error_; }
  Library& library() { return *library_; }
  bool connected() const { return ws_->is_connected(); }

  Rows rows(const std::string& sql) {
    return db_->with_conn([&](store::Connection& c) { return testing::sql_rows(c, sql); });
  }
  std::string value(const std::string& sql) {
    const Rows r = rows(sql);
    return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "(not one value)";
  }

  // The change log is taken in, and every queued push and tree job runs now, as the idle pass
  // and the retry times would let it in time; then what they queued.
  void run_tasks() {
    (void)context_->schedule_transient(jobs::Job{jobs::job::ProcessLogs{}}.run());
    runner_->join();
    for (const auto& row :
         rows("SELECT id FROM tasks WHERE status != 4 AND " + std::string(kSyncTasks))) {
      scheduler_->push(std::stoll(row[0]));
    }
    runner_->join();
  }
  // One sync run on this thread, then what it queued; the run's error, "" when it had none.
  std::string sync() {
    auto r = jobs::sync::sync(*context_);
    runner_->join();
    last_error_ = r ? "" : r.error().text();
    return last_error_;
  }
  // The sync tasks still stored: "<name> <status> <message>" each.
  std::vector<std::string> sync_tasks() {
    std::vector<std::string> out;
    for (const auto& row : rows("SELECT name, status, COALESCE(message, '') FROM tasks WHERE " +
                                std::string(kSyncTasks) + " ORDER BY id")) {
      out.push_back(row[0] + " " + row[1] + " " + row[2]);
    }
    return out;
  }
  std::int64_t leaves() {
    sqlite3* db = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2((dir_ / "sync.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* count = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM hash_tree_leaves", -1, &count, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(count) == SQLITE_ROW) {
        n = sqlite3_column_int64(count, 0);
      }
      sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return n;
  }
  std::string root() {
    hashtree::tree::HashTree tree(3, 32, (dir_ / "sync.db").string());
    auto root = tree.get_bucket({0, 0});
    return root ? util::to_hex((*root)[0]) : "(unreadable)";
  }

 private:
  std::string name_;
  std::string last_error_;
  testing::TempDir dir_;
  tuvel_nuvolk::testing::LocalTransport local_;
  testing::EventRecorder events_;
  std::optional<store::Database> db_;
  std::optional<jobs::Scheduler> scheduler_;
  std::optional<sync::Synchronizer> synchronizer_;
  std::shared_ptr<ws::client::Client> ws_;
  std::optional<Context> context_;
  std::optional<Library> library_;
  std::unique_ptr<jobs::TaskRunner> runner_;
};

// The test's model of the account. Every object carries its model key as the first word of its
// title or text ("b3", "b3 r7"), so that it is found on every side whatever its ids.
struct ModelBoard {
  std::string title;
  std::string description;
};
struct ModelPin {
  std::string board;  // the board's key; "" for the account's default board (no board here)
  std::string text;
  std::string link;
  std::vector<std::string> tags;
};
struct ModelCollection {
  std::string title;
  std::string description;
};
struct Model {
  std::map<std::string, ModelBoard> boards;
  std::map<std::string, ModelPin> pins;
  std::map<std::string, ModelCollection> collections;
  int next = 0;
  std::string key(char kind) { return std::string(1, kind) + std::to_string(++next); }
};

std::string first_word(const std::string& text) { return text.substr(0, text.find(' ')); }

std::string join(const std::vector<std::string>& parts, const std::string& with) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? with : "") + parts[i];
  return out;
}

// The records of one side as sorted lines: "board <title> | <description>",
// "pin <text> | <board key> | <link> | <tags>", "collection <title> | <description>".
using Records = std::vector<std::string>;

Records model_records(const Model& m) {
  Records out;
  for (const auto& [key, b] : m.boards) out.push_back("board " + b.title + " | " + b.description);
  for (const auto& [key, p] : m.pins) {
    out.push_back("pin " + p.text + " | " + p.board + " | " + p.link + " | " + join(p.tags, "|"));
  }
  for (const auto& [key, c] : m.collections) {
    out.push_back("collection " + c.title + " | " + c.description);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Records service_records(const fake::FakeService& service) {
  const fake::FakeService::Objects objects = service.objects();
  Records out;
  for (const auto& [id, b] : objects.boards) {
    if (b.is_private == 2) continue;
    out.push_back("board " + b.title + " | " + b.description.value_or(""));
  }
  for (const auto& [id, p] : objects.pins) {
    std::string board;
    if (auto it = objects.boards.find(p.board_id); it == objects.boards.end()) {
      board = "(no board " + std::to_string(p.board_id) + ")";
    } else if (it->second.is_private != 2) {
      board = first_word(it->second.title);
    }
    out.push_back("pin " + p.raw_text.value_or("") + " | " + board + " | " + p.link.value_or("") +
                  " | " + join(p.tags, "|"));
  }
  for (const auto& [id, c] : objects.collections) {
    out.push_back("collection " + c.title + " | " + c.description);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Records library_records(Side& side) {
  Records out;
  for (const auto& r : side.rows("SELECT title, COALESCE(description, ''), "
                                 "COALESCE(remote_id, 'none') FROM boards")) {
    out.push_back("board " + r[0] + " | " + r[1] + (r[2] == "none" ? " (not on the service)" : ""));
  }
  for (const auto& r :
       side.rows("SELECT COALESCE(p.raw_text, ''), COALESCE(b.title, ''), COALESCE(p.link, ''), "
                 "COALESCE(p.tags, ''), COALESCE(p.remote_id, 'none'), p.is_local FROM pins p "
                 "LEFT JOIN boards b ON b.id = p.board_id")) {
    out.push_back("pin " + r[0] + " | " + first_word(r[1]) + " | " + r[2] + " | " + r[3] +
                  (r[4] == "none" ? " (not on the service)" : "") +
                  (r[5] != "0" ? " (local only)" : ""));
  }
  for (const auto& r : side.rows("SELECT title, COALESCE(description, ''), "
                                 "COALESCE(remote_id, 'none') FROM collections")) {
    out.push_back("collection " + r[0] + " | " + r[1] +
                  (r[2] == "none" ? " (not on the service)" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t env_number(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

class Converge : public ::testing::Test {
 protected:
  Converge() {
    tuvel_test::use_test_log();
    ::setenv("TUVEL_SYNC_HOST", service_.host().c_str(), 1);
    ::setenv("TUVEL_WS_HOST", service_.host().c_str(), 1);
    ::setenv("TUVEL_IMG_HOST", "127.0.0.1:9", 1);
    ::setenv("TUVEL_AVATAR_HOST", "127.0.0.1:9", 1);
    ::setenv("TUVEL_CLIENT_KEY", std::string(fake::kClientKey).c_str(), 1);
    ::setenv("TUVEL_CLIENT_SECRET", std::string(fake::kClientSecret).c_str(), 1);
  }
  ~Converge() override {
    sides_.clear();
    for (const char* name : {"TUVEL_SYNC_HOST", "TUVEL_WS_HOST", "TUVEL_IMG_HOST",
                             "TUVEL_AVATAR_HOST", "TUVEL_CLIENT_KEY", "TUVEL_CLIENT_SECRET"}) {
      ::unsetenv(name);
    }
  }

  void add_sides(int n) {
    for (int i = 0; i < n; ++i) {
      sides_.push_back(std::make_unique<Side>(service_, "library " + std::to_string(i + 1)));
    }
  }

  // --- finding an object of the model on one side, by its key

  std::optional<std::int64_t> service_board(const std::string& key) {
    for (const auto& [id, b] : service_.objects().boards) {
      if (b.is_private != 2 && first_word(b.title) == key) return id;
    }
    return std::nullopt;
  }
  std::optional<std::int64_t> service_pin(const std::string& key) {
    for (const auto& [id, p] : service_.objects().pins) {
      if (first_word(p.raw_text.value_or("")) == key) return id;
    }
    return std::nullopt;
  }
  std::optional<std::int64_t> service_collection(const std::string& key) {
    for (const auto& [id, c] : service_.objects().collections) {
      if (first_word(c.title) == key) return id;
    }
    return std::nullopt;
  }
  static std::optional<std::int64_t> local_id(Side& side, const std::string& table,
                                              const std::string& column, const std::string& key) {
    const Rows r = side.rows("SELECT id FROM " + table + " WHERE " + column + " = '" + key +
                             "' OR " + column + " LIKE '" + key + " %'");
    if (r.size() != 1) return std::nullopt;
    return std::stoll(r[0][0]);
  }

  // --- one round

  // The faults of a round, drawn from the seed; `off` takes them all away.
  void faults_on(std::mt19937_64& rng) {
    const auto page = [](int status) {
      return tuvel_test::net::Reply::text(status, "<html>gateway</html>", "text/html");
    };
    const char* routes[] = {"/pins/*", "/boards/*", "/collections/*", "/users/*"};
    const char* methods[] = {"POST", "DELETE", "GET", "*"};
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
      const std::string route = routes[rng() % std::size(routes)];
      const std::string method = methods[rng() % std::size(methods)];
      const std::size_t times = 1 + rng() % 2;
      switch (rng() % 8) {
        case 0:
          service_.fail(method, route, page(502), times);
          log_.push_back("fault: 502 for " + method + " " + route);
          break;
        case 1:
          service_.fail(method, route, fake::FakeService::cut_short(), times);
          log_.push_back("fault: dropped connection for " + method + " " + route);
          break;
        case 2:
          service_.act_then_drop(method, route, 1);
          log_.push_back("fault: reply lost after acting for " + method + " " + route);
          break;
        case 3:
          service_.fail("GET", rng() % 2 ? "/hashtree/buckets" : "/hashtree/segment", page(500),
                        times);
          log_.push_back("fault: 500 from the sync server");
          break;
        case 4:
          service_.fail("GET", "/hashtree/*",
                        tuvel_test::net::Reply::json(200, R"({"error":"busy"})"), times);
          log_.push_back("fault: the sync server refuses");
          break;
        case 5:
          service_.expire_access_tokens();
          log_.push_back("fault: access tokens expire");
          break;
        case 6:
          server_.set_lagging(true);
          log_.push_back("fault: the server tree lags");
          break;
        case 7:
          service_.refuse(method, route, 429, "busy", times);
          log_.push_back("fault: 429 for " + method + " " + route);
          break;
      }
    }
  }
  // The fake answers no root while it holds no leaf; the library then holds none either.
  bool same_root(Side& side) {
    const std::string root = server_.root();
    return root.empty() ? side.leaves() == 0 : side.root() == root;
  }
  // What a round did, for its failure.
  void say(Side* side, const std::string& what) {
    log_.push_back((side ? side->name() : std::string("the service")) + " " + what);
  }
  void faults_off() {
    service_.clear_knobs();
    server_.catch_up();
  }

  // Random edits of one side, on objects no other side touches in this round.
  void edit(std::mt19937_64& rng, Side* side, std::set<std::string>& touched) {
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) edit_once(rng, side, touched);
  }

  template <class Map>
  static std::optional<std::string> pick(std::mt19937_64& rng, const Map& map,
                                         const std::set<std::string>& touched,
                                         const std::set<std::string>& fresh) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) {
      if (!touched.contains(key) && !fresh.contains(key)) keys.push_back(key);
    }
    if (keys.empty()) return std::nullopt;
    return keys[rng() % keys.size()];
  }

  void edit_once(std::mt19937_64& rng, Side* side, std::set<std::string>& touched) {
    const std::string tag = std::to_string(++edits_);
    switch (rng() % 10) {
      case 0: {  // a new board
        const std::string key = model_.key('b');
        const ModelBoard b{key, rng() % 2 ? "about " + key : ""};
        if (side) {
          ASSERT_TRUE(side->library().create_board(
              b.title, b.description.empty() ? std::nullopt : std::optional(b.description), false,
              std::nullopt, std::nullopt));
        } else {
          service_.add_board(
              {.title = b.title,
               .description = b.description.empty() ? std::nullopt : std::optional(b.description)});
        }
        model_.boards[key] = b;
        say(side, "makes board " + key);
        fresh_.insert(key);
        touched.insert(key);
        return;
      }
      case 1: {  // a new pin, on the service only (a library makes its pins from files)
        if (side) return edit_once(rng, side, touched);
        auto board = pick(rng, model_.boards, touched, fresh_);
        const bool loose = !board || rng() % 4 == 0;
        const std::string key = model_.key('p');
        ModelPin p{loose ? "" : *board, key, rng() % 2 ? "https://example.org/" + key : "", {}};
        if (rng() % 2) p.tags = {"t" + tag, "u"};
        const auto board_id = loose ? service_.default_board_id() : *service_board(*board);
        service_.add_pin({.board_id = board_id,
                          .raw_text = p.text,
                          .link = p.link.empty() ? std::nullopt : std::optional(p.link),
                          .tags = p.tags});
        if (!loose) touched.insert(*board);
        model_.pins[key] = p;
        say(side, "makes pin " + key + " on " + (loose ? "the default board" : *board));
        fresh_.insert(key);
        touched.insert(key);
        return;
      }
      case 2:
      case 3: {  // a pin's text, link or tags
        auto key = pick(rng, model_.pins, touched, fresh_);
        if (!key) return;
        ModelPin& p = model_.pins[*key];
        const int what = static_cast<int>(rng() % 3);
        if (what == 0) p.text = *key + " e" + tag;
        if (what == 1) p.link = "https://example.org/" + *key + "/" + tag;
        if (what == 2) p.tags = {"t" + tag};
        say(side, std::string(what == 0   ? "writes"
                              : what == 1 ? "links"
                                          : "tags") +
                      " pin " + *key);
        if (side) {
          const auto id = local_id(*side, "pins", "raw_text", *key);
          ASSERT_TRUE(id) << *key << " in " << side->name();
          Library& lib = side->library();
          const auto changed = what == 0   ? lib.update_pin_description(*id, p.text)
                               : what == 1 ? lib.update_pin_link(*id, p.link)
                                           : lib.update_pin_tags(*id, p.tags, false);
          ASSERT_TRUE(changed);
        } else {
          ASSERT_TRUE(service_.edit_pin(*service_pin(*key), [&](fake::Pin& x) {
            if (what == 0) x.raw_text = p.text;
            if (what == 1) x.link = p.link;
            if (what == 2) x.tags = p.tags;
          }));
        }
        touched.insert(*key);
        return;
      }
      case 4: {  // a pin moves to another board
        auto key = pick(rng, model_.pins, touched, fresh_);
        auto board = pick(rng, model_.boards, touched, fresh_);
        if (!key || !board || model_.pins[*key].board == *board) return;
        if (!model_.pins[*key].board.empty() && touched.contains(model_.pins[*key].board)) return;
        if (side) {
          const auto id = local_id(*side, "pins", "raw_text", *key);
          const auto to = local_id(*side, "boards", "title", *board);
          ASSERT_TRUE(id && to) << *key << " to " << *board << " in " << side->name();
          ASSERT_TRUE(side->library().move_pin(*id, *to));
        } else {
          const std::int64_t to = *service_board(*board);
          ASSERT_TRUE(
              service_.edit_pin(*service_pin(*key), [&](fake::Pin& x) { x.board_id = to; }));
        }
        model_.pins[*key].board = *board;
        say(side, "moves pin " + *key + " to " + *board);
        touched.insert(*key);
        touched.insert(*board);
        return;
      }
      case 5: {  // a pin goes
        auto key = pick(rng, model_.pins, touched, fresh_);
        if (!key) return;
        if (side) {
          const auto id = local_id(*side, "pins", "raw_text", *key);
          ASSERT_TRUE(id) << *key << " in " << side->name();
          ASSERT_TRUE(side->library().delete_pin(*id));
        } else {
          ASSERT_TRUE(service_.remove_pin(*service_pin(*key)));
        }
        model_.pins.erase(*key);
        say(side, "deletes pin " + *key);
        touched.insert(*key);
        return;
      }
      case 6: {  // a board's title or description
        auto key = pick(rng, model_.boards, touched, fresh_);
        if (!key) return;
        ModelBoard& b = model_.boards[*key];
        const bool title = rng() % 2;
        (title ? b.title : b.description) = *key + (title ? " r" : " d") + tag;
        say(side, std::string(title ? "renames" : "describes") + " board " + *key);
        if (side) {
          const auto id = local_id(*side, "boards", "title", *key);
          ASSERT_TRUE(id) << *key << " in " << side->name();
          Library& lib = side->library();
          const auto changed = title ? lib.update_board_title(*id, b.title)
                                     : lib.update_board_description(*id, b.description);
          ASSERT_TRUE(changed);
        } else {
          ASSERT_TRUE(service_.edit_board(*service_board(*key), [&](fake::Board& x) {
            if (title) x.title = b.title;
            if (!title) x.description = b.description;
          }));
        }
        touched.insert(*key);
        return;
      }
      case 7: {  // a board goes, with its pins or (in a library, now and then) leaving them
        auto key = pick(rng, model_.boards, touched, fresh_);
        if (!key) return;
        // The deletion takes the pins on the board as this side holds them: one that another
        // side moved away in this round is still on it here, so it counts as taken too.
        std::vector<std::string> pins;
        for (const auto& [pin, p] : model_.pins) {
          const auto before = round_boards_.find(pin);
          const bool was_on = before != round_boards_.end() && before->second == *key;
          if (p.board != *key && !was_on) continue;
          if (touched.contains(pin)) return;
          pins.push_back(pin);
        }
        const bool keep = side && rng() % 2;
        if (side) {
          const auto id = local_id(*side, "boards", "title", *key);
          ASSERT_TRUE(id) << *key << " in " << side->name();
          ASSERT_TRUE(side->library().delete_board(*id, keep));
        } else {
          ASSERT_TRUE(service_.remove_board(*service_board(*key)));
        }
        for (const std::string& pin : pins) {
          if (keep) {
            model_.pins[pin].board = "";
          } else {
            model_.pins.erase(pin);
          }
          touched.insert(pin);
        }
        model_.boards.erase(*key);
        say(side, "deletes board " + *key + (keep ? ", keeping its pins" : ", with its pins"));
        touched.insert(*key);
        return;
      }
      case 8: {  // a new collection, or one's title
        auto key = pick(rng, model_.collections, touched, fresh_);
        if (!key || rng() % 2) {
          const std::string made = model_.key('c');
          const ModelCollection c{made, "shelf " + made};
          if (side) {
            ASSERT_TRUE(side->library().create_collection(c.title, c.description));
          } else {
            service_.add_collection({.title = c.title, .description = c.description});
          }
          model_.collections[made] = c;
          say(side, "makes collection " + made);
          fresh_.insert(made);
          touched.insert(made);
          return;
        }
        ModelCollection& c = model_.collections[*key];
        c.title = *key + " r" + tag;
        say(side, "renames collection " + *key);
        if (side) {
          const auto id = local_id(*side, "collections", "title", *key);
          ASSERT_TRUE(id) << *key << " in " << side->name();
          ASSERT_TRUE(side->library().update_collection_title(*id, c.title));
        } else {
          ASSERT_TRUE(service_.edit_collection(*service_collection(*key),
                                               [&](fake::Collection& x) { x.title = c.title; }));
        }
        touched.insert(*key);
        return;
      }
      case 9: {  // a collection goes
        auto key = pick(rng, model_.collections, touched, fresh_);
        if (!key) return;
        if (side) {
          const auto id = local_id(*side, "collections", "title", *key);
          ASSERT_TRUE(id) << *key << " in " << side->name();
          ASSERT_TRUE(side->library().delete_collection(*id));
        } else {
          ASSERT_TRUE(service_.remove_collection(*service_collection(*key)));
        }
        model_.collections.erase(*key);
        say(side, "deletes collection " + *key);
        touched.insert(*key);
        return;
      }
    }
  }

  // One object edited on both sides with no fault about, the second edit two seconds after the
  // first (more than the times' whole seconds and the estimate of the service's clock can blur).
  void conflict(std::mt19937_64& rng, std::set<std::string>& touched) {
    if (sides_.empty() || rng() % 2) return;
    Side& side = *sides_[rng() % sides_.size()];
    const bool library_later = rng() % 2;
    const std::string tag = std::to_string(++edits_);
    std::set<std::string> none;
    const char kinds[] = {'p', 'b', 'c'};
    const char kind = kinds[rng() % 3];
    std::optional<std::string> key = kind == 'p'   ? pick(rng, model_.pins, none, none)
                                     : kind == 'b' ? pick(rng, model_.boards, none, none)
                                                   : pick(rng, model_.collections, none, none);
    if (!key) return;
    touched.insert(*key);
    // Each side's edit: a field and its new value, and the edit itself on the model, the service
    // or the library.
    const int service_field = static_cast<int>(rng() % 3);
    const int library_field = static_cast<int>(rng() % 3);
    auto on_model = [&](int field, const std::string& by) {
      if (kind == 'p') {
        ModelPin& p = model_.pins[*key];
        if (field == 0) p.text = *key + " " + by + tag;
        if (field == 1) p.link = "https://example.org/" + *key + "/" + by + tag;
        if (field == 2) p.tags = {by + tag};
      } else if (kind == 'b') {
        ModelBoard& b = model_.boards[*key];
        (field % 2 ? b.description : b.title) = *key + " " + by + tag;
      } else {
        model_.collections[*key].title = *key + " " + by + tag;
      }
    };
    auto on_service = [&](int field) {
      on_model(field, "s");
      if (kind == 'p') {
        const ModelPin& p = model_.pins[*key];
        ASSERT_TRUE(service_.edit_pin(*service_pin(*key), [&](fake::Pin& x) {
          if (field == 0) x.raw_text = p.text;
          if (field == 1) x.link = p.link;
          if (field == 2) x.tags = p.tags;
        }));
      } else if (kind == 'b') {
        const ModelBoard& b = model_.boards[*key];
        ASSERT_TRUE(service_.edit_board(*service_board(*key), [&](fake::Board& x) {
          x.title = b.title;
          x.description = b.description.empty() ? std::nullopt : std::optional(b.description);
        }));
      } else {
        ASSERT_TRUE(service_.edit_collection(*service_collection(*key), [&](fake::Collection& x) {
          x.title = model_.collections[*key].title;
        }));
      }
      say(nullptr, "edits " + *key + (library_later ? " first" : " last"));
    };
    auto in_library = [&](int field) {
      on_model(field, "l");
      Library& lib = side.library();
      if (kind == 'p') {
        const auto id = local_id(side, "pins", "raw_text", *key);
        ASSERT_TRUE(id) << *key << " in " << side.name();
        const ModelPin& p = model_.pins[*key];
        ASSERT_TRUE(field == 0   ? lib.update_pin_description(*id, p.text)
                    : field == 1 ? lib.update_pin_link(*id, p.link)
                                 : lib.update_pin_tags(*id, p.tags, false));
      } else if (kind == 'b') {
        const auto id = local_id(side, "boards", "title", *key);
        ASSERT_TRUE(id) << *key << " in " << side.name();
        const ModelBoard& b = model_.boards[*key];
        ASSERT_TRUE(field % 2 ? lib.update_board_description(*id, b.description)
                              : lib.update_board_title(*id, b.title));
      } else {
        const auto id = local_id(side, "collections", "title", *key);
        ASSERT_TRUE(id) << *key << " in " << side.name();
        ASSERT_TRUE(lib.update_collection_title(*id, model_.collections[*key].title));
      }
      say(&side, "edits " + *key + (library_later ? " last" : " first"));
    };
    const std::string note = "the service's edit of " + *key + " ";
    if (library_later) {
      // The library's edit follows one it has not seen: its whole record wins, the service's
      // edit goes.
      const Model before = model_;
      on_service(service_field);
      if (::testing::Test::HasFatalFailure()) return;
      model_ = before;
      wait_two_seconds();
      in_library(library_field);
    } else {
      // The service's edit follows the library's, which it holds by then: both stay.
      in_library(library_field);
      if (::testing::Test::HasFatalFailure()) return;
      const Records want = model_records(model_);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (service_records(service_) != want && std::chrono::steady_clock::now() < until) {
        side.run_tasks();
      }
      ASSERT_EQ(service_records(service_), want) << side.name() << "'s edit reached the service";
      wait_two_seconds();
      on_service(service_field);
    }
  }
  static void wait_two_seconds() {
    const auto second = [] {
      return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    };
    const auto from = second();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (second() < from + std::chrono::seconds(2) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Faults off, then every side runs its pushes and syncs until a pass finds both trees equal and
  // no sync task is left anywhere.
  void settle(const std::string& seed_note) {
    faults_off();
    // The repair requests go over the channel: every side is logged in first.
    for (const auto& side : sides_) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!side->connected() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(side->connected()) << seed_note << side->name();
    }
    for (int pass = 0; pass < 12; ++pass) {
      // Quiet: a whole pass in which the server's tree did not change and every side matched it
      // (a later side's push can change what an earlier side was compared with).
      const std::string before = server_.root();
      bool quiet = true;
      for (const auto& side : sides_) {
        side->run_tasks();
        const std::string error = side->sync();
        side->run_tasks();
        if (!error.empty() || !same_root(*side) || !side->sync_tasks().empty() ||
            side->value("SELECT count(*) FROM logs") != "0") {
          quiet = false;
        }
      }
      if (quiet && server_.root() == before) return;
    }
    for (const auto& side : sides_) {
      ADD_FAILURE() << seed_note << side->name() << " did not settle: root " << side->root() << " ("
                    << side->leaves() << " leaves), the server's " << server_.root()
                    << ", the last sync's error: " << side->last_error() << ", tasks:\n  "
                    << join(side->sync_tasks(), "\n  ");
    }
  }

  void check(const std::string& seed_note) {
    const Records model = model_records(model_);
    EXPECT_EQ(service_records(service_), model) << seed_note << "the service";
    for (const auto& side : sides_) {
      EXPECT_EQ(library_records(*side), model) << seed_note << side->name();
      EXPECT_TRUE(same_root(*side)) << seed_note << side->name() << ": root " << side->root()
                                    << ", the server's " << server_.root();
    }
  }

  // Seeded rounds over the sides there are, until one fails. The service's clock is off this
  // machine's for the whole run, as another machine's may be: by `skew`, or else by up to two
  // minutes either way, drawn from the seed.
  void run(std::uint64_t seed, std::uint64_t rounds,
           std::optional<std::chrono::seconds> clock = std::nullopt) {
    std::mt19937_64 rng(seed);
    const std::int64_t drawn = static_cast<std::int64_t>(rng() % 241) - 120;
    const std::int64_t skew = clock ? clock->count() : drawn;
    service_.set_clock_skew(std::chrono::seconds(skew));
    log_.push_back("the service's clock is " + std::to_string(skew) + " s off");
    for (std::uint64_t round = 1; round <= rounds; ++round) {
      const std::string note =
          "seed " + std::to_string(seed) + ", round " + std::to_string(round) + ": ";
      log_.push_back("round " + std::to_string(round));
      SCOPED_TRACE(note);
      fresh_.clear();
      round_boards_.clear();
      for (const auto& [key, p] : model_.pins) round_boards_[key] = p.board;
      std::set<std::string> touched;
      conflict(rng, touched);
      if (::testing::Test::HasFatalFailure()) return;
      faults_on(rng);
      edit(rng, nullptr, touched);
      for (const auto& side : sides_) edit(rng, side.get(), touched);
      if (::testing::Test::HasFatalFailure()) return;
      // Some work under the faults: pushes and a sync on each side.
      for (const auto& side : sides_) {
        side->run_tasks();
        (void)side->sync();
      }
      settle(note);
      check(note);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << note << "the rounds:\n  " << join(log_, "\n  ");
        return;
      }
    }
  }

  fake::FakeService service_;
  fake::FakeSyncServer server_{service_};
  std::vector<std::unique_ptr<Side>> sides_;
  Model model_;
  std::set<std::string> fresh_;  // made in this round: not yet on every side
  std::map<std::string, std::string> round_boards_;  // each pin's board as the round began
  int edits_ = 0;
  std::vector<std::string> log_;
};

std::uint64_t seed_or(std::uint64_t fixed) { return env_number("TUVEL_SYNC_SEED", fixed); }
std::uint64_t rounds() { return env_number("TUVEL_SYNC_ROUNDS", 6); }

TEST_F(Converge, OneLibraryAndTheServiceAgreeAfterEveryRound) {
  add_sides(1);
  run(seed_or(11), rounds());
}

TEST_F(Converge, TwoLibrariesOnOneAccountAgreeAfterEveryRound) {
  add_sides(2);
  run(seed_or(21), rounds());
}

TEST_F(Converge, ALibraryAndAServiceWhoseClockIsAnHourBehindAgree) {
  add_sides(1);
  run(seed_or(31), rounds(), -std::chrono::hours(1));
}

TEST_F(Converge, TwoLibrariesAndAServiceWhoseClockIsAnHourAheadAgree) {
  add_sides(2);
  run(seed_or(41), rounds(), std::chrono::hours(1));
}

}  // namespace
}  // namespace tuvel_library
