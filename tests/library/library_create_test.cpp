// Building the library from a data folder: the folders and databases it makes, an older database
// it upgrades, the fatal failure of a database that cannot be opened, the proxy answers of the
// front end, and jobs run by its task runner.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/panic.h"
#include "fakes/net/http_server.h"
#include "library/library.h"
#include "library/media/picture_files.h"
#include "library/store/library_db.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"
#include "nuvolk/proxy/proxy_resolver.h"
#include "nuvolk/proxy/selection.h"
#include "rpc/channel_fixture.h"
#include "rpc/json.h"
#include "rpc/peer.h"

namespace tuvel_library {
namespace {

namespace fs = std::filesystem;

class LibraryCreate : public ::testing::Test {
 protected:
  Library create(Preferences preferences) {
    return Library::create(peer_.box_clone(), std::move(preferences));
  }
  Library create() { return create(Preferences(data_)); }

  std::string scalar(const Library& library, const std::string& sql) {
    const auto rows = library.config().database().with_conn(
        [&](store::Connection& c) { return testing::sql_rows(c, sql); });
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "(not one value)";
  }

  // Waits up to 20 s for `done`.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  testing::TempDir dir_;
  fs::path data_ = dir_ / "library";
  std::shared_ptr<tuvel_rpc::testing::CapturedOutput> out_ =
      std::make_shared<tuvel_rpc::testing::CapturedOutput>();
  tuvel_rpc::RawPeer peer_{out_};
};

TEST_F(LibraryCreate, AnEmptyFolderGetsItsDatabasesAtTheCurrentVersion) {
  Library library = create();
  EXPECT_TRUE(fs::is_regular_file(data_ / "database" / "tuvel.db"));
  EXPECT_TRUE(fs::is_regular_file(data_ / "database" / "thumbs.db"));
  EXPECT_TRUE(fs::is_regular_file(data_ / "database" / "sync.db"));
  EXPECT_TRUE(fs::is_regular_file(data_ / "database" / "hash.db"));
  EXPECT_TRUE(library.get_context().has_file_hasher());
  EXPECT_TRUE(fs::is_directory(data_ / "index"));
  EXPECT_EQ(scalar(library, "SELECT v FROM kvs WHERE k = 'schema_version'"), "7");
  EXPECT_EQ(library.data_dir(), data_);
  EXPECT_EQ(library.master_root(), data_ / "nuvolk" / "masters");
  EXPECT_FALSE(library.get_context().is_worker());
  EXPECT_TRUE(library.get_context().is_in_offline_mode());
}

TEST_F(LibraryCreate, AnOlderDatabaseIsUpgraded) {
  {
    auto db = store::Database::open((data_ / "database" / "tuvel.db").string(), false);
    ASSERT_TRUE(db);
    // A library of version 5 had no virtual boards.
    ASSERT_TRUE(db->with_conn([](store::Connection& c) {
      return c.batch(
          "DROP TABLE vboard_pins; DROP TABLE vboards; "
          "UPDATE kvs SET v = '5' WHERE k = 'schema_version';");
    }));
  }
  Library library = create();
  EXPECT_EQ(scalar(library, "SELECT v FROM kvs WHERE k = 'schema_version'"), "7");
  EXPECT_EQ(scalar(library, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'vboard_pins'"), "1");
  EXPECT_TRUE(library.get_vboards());
}

// The running core's main thread ends a fatal failure with status 101 (`tuvel_core::main`); this
// child does the same around the library's construction.
TEST_F(LibraryCreate, ADatabaseThatCannotBeOpenedEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"tuvel.db", "panicked at 'Failed to open library database: .+'"},
      {"hash.db", "panicked at 'Failed to open hash database: .+'"},
      {"sync.db", "panicked at 'Error open hashtree database: .+'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(data_);
    fs::create_directories(data_ / "database" / c.file);  // a folder where the file belongs
    EXPECT_EXIT(
        {
          const bool ok = tuvel_base::run_reporting_failures([&] { (void)create(); });
          std::exit(ok ? 0 : 101);
        },
        ::testing::ExitedWithCode(101), c.message);
  }
}

// With system proxies honoured, each new scheme and host is asked of the front end.
TEST_F(LibraryCreate, TheFrontEndChoosesProxiesOnlyWhenSystemProxiesAreHonoured) {
  namespace proxy = tuvel_nuvolk::proxy;
  const auto ask = [&](const std::string& url, std::chrono::milliseconds wait) {
    const std::size_t before = out_->lines().size();
    std::thread front_end([&] {
      if (!out_->wait_lines(before + 1, wait)) return;
      auto line = tuvel_rpc::parse_value(out_->lines().back());
      peer_.handle_response(*tuvel_rpc::as_u64(tuvel_rpc::member(*line, "id")),
                            tuvel_rpc::Outcome(tuvel_rpc::Value("PROXY 127.0.0.1:3128")));
    });
    const proxy::Proxy chosen = proxy::resolve_proxy(*tuvel_nuvolk::http::Uri::parse(url));
    front_end.join();
    return std::pair(chosen.is_direct(), out_->lines().size() - before);
  };
  {
    Library library = create();  // system proxies ignored: the default
    EXPECT_EQ(ask("https://first.example/", std::chrono::milliseconds(200)),
              std::pair(true, std::size_t{0}));
  }
  Preferences honoured(data_);
  honoured.set_ignore_system_proxy(false);
  {
    Library library = create(honoured);
    EXPECT_EQ(ask("https://second.example/", std::chrono::seconds(10)),
              std::pair(false, std::size_t{1}));
  }
  proxy::set_proxy_resolver(std::make_unique<proxy::DefaultProxyResolver>());
}

// A make_thumbnail task runs on the library's task runner: the thumbnail is made from the master
// file and the palette job is stored to follow.
TEST_F(LibraryCreate, AThumbnailTaskIsRunByTheTaskRunner) {
  Library library = create();
  models::Pin pin = models::Pin::empty();
  pin.file_name = "a.png";
  auto stored = library.config().database().create_pin(pin);
  ASSERT_TRUE(stored);
  const fs::path master = library.master_root() / stored->master_path();
  fs::create_directories(master.parent_path());
  tuvel_test::media::write_file(
      master, tuvel_test::media::png_bytes(tuvel_test::media::test_picture(640, 400)));

  const Context context = library.get_context();
  ASSERT_TRUE(context.schedule(jobs::Job{jobs::job::MakeThumbnail{stored->id}}.run()));
  EXPECT_TRUE(eventually([&] {
    auto now = library.get_pin(stored->id);
    return now && *now && (*now)->status.contains(models::PinFlags::THUMB);
  }));
  auto thumb = context.thumb_store().read_thumb(stored->id);
  ASSERT_TRUE(thumb && *thumb);
  EXPECT_EQ((*library.get_pin(stored->id))->img_type, "image/png");
  // The flag is stored before the follow-up and before the runner ends the thumbnail's own task.
  const std::string palette =
      "{\"pin_id\":\"" + std::to_string(stored->id) + "\",\"type\":\"extract_color_palette\"} p5";
  EXPECT_TRUE(eventually([&] {
    return scalar(library, "SELECT data || ' p' || priority FROM tasks") == palette;
  })) << scalar(library, "SELECT group_concat(data || ' p' || priority, '; ') FROM tasks");
}

// fetch_thumb downloads from the image host through the HTTP transport.
TEST_F(LibraryCreate, AFetchedThumbnailComesFromTheImageHost) {
  tuvel_test::net::FakeHttpServer images;
  const std::string jpeg = [] {
    const auto bytes = tuvel_test::media::jpeg_bytes(tuvel_test::media::test_picture(480, 300));
    return std::string(bytes.begin(), bytes.end());
  }();
  images.route("GET", "/k1_/fw/480", [&](const tuvel_test::net::ReceivedRequest&) {
    tuvel_test::net::Reply reply;
    reply.headers = {{"content-type", "image/jpeg"}};
    reply.body = jpeg;
    return reply;
  });
  ::setenv("TUVEL_IMG_HOST", ("127.0.0.1:" + std::to_string(images.port())).c_str(), 1);
  Library library = create();
  ::unsetenv("TUVEL_IMG_HOST");

  models::Pin pin = models::Pin::empty();
  pin.file_name = "a.jpg";
  pin.remote_id = 77;
  pin.file_bucket = "b";
  pin.file_key = "k1";
  auto stored = library.config().database().create_pin(pin);
  ASSERT_TRUE(stored);
  const Context context = library.get_context();
  ASSERT_TRUE(context.schedule(jobs::Job{jobs::job::FetchThumb{stored->id}}.run()));
  const thumbs::ThumbStore& thumbs = context.thumb_store();
  EXPECT_TRUE(eventually([&] {
    auto thumb = thumbs.read_thumb(stored->id);
    return thumb && *thumb;
  }));
  const auto thumb = *thumbs.read_thumb(stored->id);
  EXPECT_EQ(std::string(thumb->data.begin(), thumb->data.end()), jpeg);
  EXPECT_EQ(images.requests().size(), 1u);
}

}  // namespace
}  // namespace tuvel_library
