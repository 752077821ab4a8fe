/*
 * Checks the stored settings over a database in a temporary folder: layout, offline flag, library
 * and shutdown status and hosts, each kept as JSON text under its own key of the kvs table. The
 * tests plant and read that text without going through Config, so they can tell a value in memory
 * from a stored one. The path helpers have a test of their own at the end.
 */
#include "library/config/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/json/parse.h"
#include "library/config/data_dir.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::config {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    auto db = store::Database::open((dir_ / "database.db").string(), false,
                                    {.key_dir = dir_ / "key"});
    EXPECT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
  }

  // Each call builds a new Config over the same database, so a call after a write shows what the
  // next start would load.
  Config config(Preferences prefs) const { return Config(*db_, std::move(prefs)); }
  Config config() const { return config(Preferences(dir_.path())); }

  // An absent entry gives std::nullopt; value() only unwraps the result of the read itself.
  std::optional<std::string> stored(std::string_view key) const {
    return db_->read_json(key).value();
  }
  // Bypasses the text check of write_json, to store what an older or damaged run may have left.
  void store_raw(std::string_view key, std::string_view text) const {
    auto r = db_->with_conn([&](store::Connection& c) {
      return c.execute(store::raw_sql("REPLACE INTO kvs (k, v) VALUES ('" + std::string(key) +
                                      "', '" + std::string(text) + "')"));
    });
    ASSERT_TRUE(r);
  }
  // Makes every later write to the table fail, for the tests of a failing store.
  void drop_kvs() const {
    ASSERT_TRUE(db_->with_conn(
        [](store::Connection& c) { return c.execute(store::raw_sql("DROP TABLE kvs")); }));
  }

  // Declared first because the constructor takes the database and key paths from it.
  testing::TempDir dir_;
  std::optional<store::Database> db_;
};

TEST_F(ConfigTest, ANewLibraryHasTheDefaults) {
  const Config c = config();
  EXPECT_EQ(c.get_layout(), Layout{});
  // The preferences start offline; the running library takes the stored flag.
  EXPECT_FALSE(c.offline_mode());
  EXPECT_EQ(c.get_library_status().value(), LibraryStatus{});
  EXPECT_EQ(c.get_shutdown_status().value(), Shutdown{Shutdown::Graceful{}});
  EXPECT_FALSE(is_imported(dir_.path()));
  EXPECT_EQ(c.hosts(), Hosts::builtin());
  EXPECT_EQ(Config::version(), "0.4.4");
  EXPECT_EQ(c.master_root(), dir_.path() / "nuvolk/masters");
}

TEST_F(ConfigTest, StartsWithTheStoredLayoutAndFlagOrTheirDefaults) {
  struct Case {
    std::string layout, offline;
    std::string mode;
    bool offline_mode;
  };
  // Text that is not JSON, a repeated key and a negative width each discard the whole stored
  // layout, not just the bad field. Of the flags tried only the JSON value true switches offline
  // mode on: 1, "yes" and null count as off.
  for (const Case& c : {
           Case{R"({"mode":"timeline"})", "true", "timeline", true},
           Case{"not json", "1", "waterfall", false},
           Case{R"({"mode":"timeline","mode":"timeline"})", "\"yes\"", "waterfall", false},
           Case{R"({"sidebar_width":-1})", "null", "waterfall", false},
       }) {
    store_raw(kLayoutKey, c.layout);
    store_raw(kOfflineKey, c.offline);
    Preferences prefs(dir_.path());
    config::Layout start;
    // No case expects this mode. It would show up if Config kept the layout of the preferences
    // when the stored one is unusable, where the default must take its place.
    start.mode = "start";
    prefs.set_layout(start);
    const Config config = this->config(prefs);
    EXPECT_EQ(config.get_layout().mode, c.mode) << c.layout;
    EXPECT_EQ(config.get_layout().sidebar_width, default_sidebar_width()) << c.layout;
    EXPECT_EQ(config.offline_mode(), c.offline_mode) << c.offline;
  }
}

TEST_F(ConfigTest, StoresOnlyAChangedFlagOrLayout) {
  const Config c = config();
  ASSERT_TRUE(c.set_offline_mode(true));
  EXPECT_EQ(stored(kOfflineKey), "true");
  // With the entry gone but the flag still on in memory, setting it to true again writes nothing:
  // the new value is compared with the memory, not with the table.
  ASSERT_TRUE(db_->delete_json(kOfflineKey));
  ASSERT_TRUE(c.set_offline_mode(true));
  EXPECT_EQ(stored(kOfflineKey), std::nullopt);
  EXPECT_TRUE(c.prefs().offline_mode());

  // A new library already holds the default layout, so saving it is no change.
  ASSERT_TRUE(c.save_layout(Layout{}));
  EXPECT_EQ(stored(kLayoutKey), std::nullopt);
  Layout wide;
  wide.sidebar_width = 400;
  ASSERT_TRUE(c.save_layout(wide));
  EXPECT_EQ(stored(kLayoutKey),
            R"({"mode":"waterfall","pin_cell_zoom_factor":50,"show_sidebar":true,)"
            R"("show_inspector":true,"sidebar_width":400,"inspector_width":220})");
  EXPECT_EQ(config().get_layout(), wide);
}

TEST_F(ConfigTest, AFailedStoreKeepsTheOldFlagButTheNewLayout) {
  const Config c = config();
  drop_kvs();
  EXPECT_EQ(c.set_offline_mode(true).error().kind(), error::Kind::Database);
  // The flag must not change in memory unless its store succeeded, while the layout below changes
  // even though its store fails.
  EXPECT_FALSE(c.offline_mode());
  Layout wide;
  wide.sidebar_width = 400;
  EXPECT_EQ(c.save_layout(wide).error().kind(), error::Kind::Database);
  EXPECT_EQ(c.get_layout(), wide);
}

TEST_F(ConfigTest, SyncedWritesTheMarkerBeforeTheStatus) {
  const Config c = config();
  // A status other than synced is stored without the marker, so the library does not count as
  // imported yet.
  ASSERT_TRUE(c.put_library_status({LibraryStatus::Ready{5}}));
  EXPECT_FALSE(is_imported(dir_.path()));
  EXPECT_EQ(stored(kLibraryStatusKey), R"({"status":"ready","timestamp":5})");

  // Longer than the new content, to show that the marker is replaced as a whole: writing "12" over
  // its start would leave "12d and longer".
  std::ofstream(dir_ / std::string(kSyncedMarker)) << "old and longer";
  ASSERT_TRUE(c.put_library_status({LibraryStatus::Synced{12}}));
  std::ifstream in(dir_ / std::string(kSyncedMarker), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "12");
  EXPECT_TRUE(is_imported(dir_.path()));
  EXPECT_EQ(stored(kLibraryStatusKey), R"({"status":"synced","timestamp":12})");
  EXPECT_EQ(c.get_library_status().value(), LibraryStatus{LibraryStatus::Synced{12}});
}

TEST_F(ConfigTest, AMarkerThatCannotBeWrittenStoresNoStatus) {
  // The preferences point at a folder that does not exist, while the database itself works. That
  // the status entry is absent afterwards therefore shows that the marker comes first and its
  // failure ends the call; the other order would leave a synced status without its marker.
  const Config c = config(Preferences(dir_ / "missing"));
  auto r = c.put_library_status({LibraryStatus::Synced{-3}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::Kind::IoError);
  EXPECT_EQ(stored(kLibraryStatusKey), std::nullopt);
}

TEST_F(ConfigTest, AnUnreadableStatusIsAnError) {
  // Valid JSON with an unknown status. Unlike the layout and the flag, it does not fall back to a
  // default: the caller gets the error.
  store_raw(kLibraryStatusKey, R"({"status":"done"})");
  auto r = config().get_library_status();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::Kind::Json);
  EXPECT_EQ(r.error().text(),
            "Json error: unknown variant `done`, expected one of `init`, `importing`, `synced`, "
            "`ready`");
}

TEST_F(ConfigTest, KeepsTheShutdownStatusAndHosts) {
  const Config c = config();
  ASSERT_TRUE(c.put_shutdown_status({Shutdown::Crashed{}}));
  EXPECT_EQ(stored(kShutdownKey), R"({"status":"crashed"})");
  EXPECT_EQ(c.get_shutdown_status().value(), Shutdown{Shutdown::Crashed{}});
  ASSERT_TRUE(c.save_hosts(c.hosts()));
  // Compared after reading it back, so the test does not depend on how the JSON text is laid out.
  EXPECT_EQ(Hosts::deserialize(json::parse(*stored(kHostsKey)).value()).value(), c.hosts());
}

TEST(DataDirTest, JoinsTheLibraryPaths) {
  EXPECT_EQ(main_db_path("/data"), "/data/database/tuvel.db");
  EXPECT_EQ(thumb_db_path("/data"), "/data/database/thumbs.db");
  EXPECT_EQ(hash_db_path("/data"), "/data/database/hash.db");
  EXPECT_EQ(sync_db_path("/data"), "/data/database/sync.db");
  EXPECT_EQ(index_path("/data"), "/data/index");
}

}  // namespace
}  // namespace tuvel_library::config
