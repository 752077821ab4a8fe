/*
 * Builds a working library context around a real database and runs single jobs in it, so a test
 * can then check files, rows, follow-up tasks and events. Construction makes the scheduler and a
 * signed-out context; signing in builds the context again over the same database, scheduler and
 * event channel. A job runs as the context's current task; what it queues is read back from the
 * scheduler and the tasks table, and what it publishes from the channel. Reading the queue empties
 * it, while events pile up over the whole test, so event counts are totals.
 */
#include "library/media/masters_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "library/account/authenticator.h"
#include "library/context/context_builder.h"
#include "library/jobs/dispatch.h"
#include "library/media/file_hasher/file_hasher.h"
#include "library/media/thumbs/thumb_store.h"
#include "rpc/channel_fixture.h"

namespace tuvel_library::testing {

namespace fs = std::filesystem;

MastersFixture::MastersFixture()
    : core_(std::make_shared<tuvel_rpc::testing::CapturedOutput>()) {
  scheduler_.emplace(db());
  build(false);
}

MastersFixture::~MastersFixture() = default;

// ASSERT needs a void function, which a constructor is not. A failure returns from here only: the
// caller goes on, with context_ as it was.
void MastersFixture::build(bool signed_in) {
  if (signed_in) {
    tuvel_nuvolk::models::Auth auth;
    auth.access_token = "a1";
    auth.refresh_token = "r1";
    auth.user_id = 42;
    ASSERT_TRUE(Authenticator(db()).save_auth(auth));
  }
  ::setenv("TUVEL_IMG_HOST", ("127.0.0.1:" + std::to_string(host_.port())).c_str(), 1);
  // The image host's address is in the environment only while the preferences and the
  // configuration are built.
  Preferences preferences(dir_.path());
  preferences.set_master_dir(dir_ / "home");
  config::Config config(db(), std::move(preferences));
  ::unsetenv("TUVEL_IMG_HOST");
  auto thumbs = thumbs::ThumbStore::open(":memory:");
  auto hasher = file_hasher::FileHasher::open((dir_ / "database/hash.db").string());
  ASSERT_TRUE(thumbs && hasher);
  context_.emplace(ContextBuilder(false, config)
                       .db(db())
                       .scheduler(*scheduler_)
                       .thumb_store(*thumbs)
                       .file_hasher(*hasher)
                       .event_bus(event_loop::EventBus(core_.box_clone()))
                       .auth(Authenticator(db()))
                       .build());
}

void MastersFixture::sign_in() { build(true); }

// The task is set on the context but not stored, so queued() does not list it.
jobs::JobResult MastersFixture::run(const jobs::Job& job) {
  models::Task task = models::Task::default_task();
  task.id = 1;
  task.name = std::string(job.wire_name());
  task.data = job.to_text();
  task.cascade = 1;
  context_->set_task(task);
  return jobs::run_job(*context_);
}

models::Pin MastersFixture::make_pin(std::int64_t id, bool remote) {
  models::Pin p = models::Pin::empty();
  p.id = id;
  p.file_name = "p" + std::to_string(id) + ".jpg";
  if (remote) {
    p.remote_id = 1000 + id;
    p.file_bucket = "bucket";
    p.file_key = "key" + std::to_string(id);
    p.file_location = models::FileLocation::Remote;
  }
  return p;
}

// Returns the row as the database gives it back, or the argument when storing fails, so the test
// can go on.
models::Pin MastersFixture::store(const models::Pin& p) {
  auto stored = db().create_pin(p, {.refresh_board = false});
  EXPECT_TRUE(stored) << stored.error().text();
  return stored ? *stored : p;
}

// Only a failed query fails the test; a missing row comes back as nullopt.
std::optional<models::Pin> MastersFixture::pin(std::int64_t id) {
  auto p = db().get_pin(id);
  EXPECT_TRUE(p);
  return p ? *p : std::nullopt;
}

std::int64_t MastersFixture::add_board(const std::string& title, bool fetch_master) {
  auto board = db().create_board(title, std::nullopt, 0, std::nullopt, std::nullopt,
                                 std::nullopt, 1, 0, std::nullopt);
  EXPECT_TRUE(board) << board.error().text();
  if (!board) return 0;
  if (fetch_master) {
    exec("UPDATE boards SET fetch_master = 1 WHERE id = " + std::to_string(board->id));
  }
  return board->id;
}

void MastersFixture::put_master(const models::Pin& p, const tuvel_test::media::Data& bytes) {
  const fs::path path = master_of(p);
  fs::create_directories(path.parent_path());
  tuvel_test::media::write_file(path, bytes);
}

void MastersFixture::serve(const std::string& key, const std::string& bytes) {
  // The bytes are captured by copy because the route outlives this call.
  host_.route("GET", "/" + key, [bytes](const tuvel_test::net::ReceivedRequest&) {
    tuvel_test::net::Reply reply;
    reply.headers = {{"content-type", "image/jpeg"}};
    reply.body = bytes;
    return reply;
  });
}

std::vector<std::string> MastersFixture::queued() {
  std::vector<std::string> out;
  // With no waiting time the loop ends as soon as the queue is empty.
  while (auto id = scheduler_->next_task(std::chrono::nanoseconds(0))) {
    if (auto t = scheduler_->get_transient_task(*id)) {
      out.push_back("memory " + t->data);
    } else if (auto s = db().get_task(*id); s && *s) {
      out.push_back((*s)->data + " p" + std::to_string((*s)->priority));
    }
  }
  // Stored tasks with a priority above 0 wait for the idle pass instead of the queue.
  for (const auto& row : rows("SELECT data, priority FROM tasks WHERE priority > 0 ORDER BY id")) {
    out.push_back(row[0] + " p" + row[1]);
  }
  // Without this the next call would list the same stored tasks again.
  exec("DELETE FROM tasks");
  return out;
}

std::vector<event_loop::Event> MastersFixture::events(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    auto read = core_.try_take_rx();
    if (!read) {
      // Checked only when nothing is waiting, so more than `count` events can come back. Past the
      // deadline the caller gets what there is, without a failure here.
      if (events_.size() >= count || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (!*read) continue;
    tuvel_rpc::Value message = std::move(**read).take_value();
    tuvel_rpc::Object rest;
    rest.emplace_back("method", *message.if_object()->find("method"));
    rest.emplace_back("params", *message.if_object()->find("params"));
    auto event = event_loop::Event::deserialize(tuvel_rpc::Value(std::move(rest)));
    EXPECT_TRUE(event);
    if (event) events_.push_back(std::move(*event));
  }
  return events_;
}

std::vector<std::pair<std::int32_t, std::int32_t>> MastersFixture::progress(std::size_t count) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  // `count` is for events of every kind, not just progress.
  for (const auto& e : events(count)) {
    if (const auto* p = std::get_if<event_loop::Event::TaskProgress>(&e.value)) {
      out.emplace_back(p->total, p->done);
    }
  }
  return out;
}

std::vector<std::string> MastersFixture::names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that does not exist gives an empty list, not an error.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tuvel_library::testing
