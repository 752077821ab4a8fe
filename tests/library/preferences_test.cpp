/*
 * Checks the preferences record, its merging from JSON and its writing to JSON, and then the
 * shared handle around it. Preferences is a plain value that is copied and compared whole; Prefs
 * wraps one so that its copies see each other's changes, also across threads. Most checks build an
 * expected record with the setters and compare it with what a merge produced.
 */
#include "library/config/preferences.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "fakes/reader_threads.h"
#include "library/config/prefs.h"

namespace tuvel_library {
namespace {

// Invalid text marks the test as failed and gives a default value, so the caller never unwraps an
// empty result.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(PreferencesTest, StartsFromTheDataDirectoryWithTheDefaults) {
  const Preferences p("/lib");
  EXPECT_EQ(p.path(), "/lib");
  // Until a master folder is set, it is the data directory itself; Prefs appends nuvolk/masters to
  // whichever is in force.
  EXPECT_EQ(p.master_dir(), "/lib");
  EXPECT_EQ(p.log_dir(), "");
  EXPECT_TRUE(p.offline_mode());
  EXPECT_FALSE(p.use_custom_dns());
  EXPECT_TRUE(p.ignore_system_proxy());
  EXPECT_TRUE(p.filename_as_desc());
  EXPECT_EQ(p.layout(), config::Layout{});
  EXPECT_EQ(Prefs(p).master_root(), "/lib/nuvolk/masters");
}

TEST(PreferencesTest, MergeTakesOnlyKnownMembersOfTheRightType) {
  const Preferences start("/lib");
  // Builds an expected record from a copy of start, so each case names only what should differ and
  // every other member is compared as unchanged.
  auto with = [&](const std::function<void(Preferences&)>& change) {
    Preferences p = start;
    change(p);
    return p;
  };
  auto layout_with = [&](const std::function<void(config::Layout&)>& change) {
    return with([&](Preferences& p) {
      // Starts from the default layout, which is also the one start has.
      config::Layout l;
      change(l);
      p.set_layout(l);
    });
  };
  struct Case {
    std::string merged;
    Preferences expected;
  };
  const std::vector<Case> cases = {
      {"{}", start},
      {"7", start},
      {"[{\"offline_mode\":false}]", start},
      {R"({"offline_mode":"no"})", start},
      {R"({"offline_mode":false})", with([](Preferences& p) { p.set_offline_mode(false); })},
      {R"({"filename_as_desc":false})",
       with([](Preferences& p) { p.set_filename_as_desc(false); })},
      {R"({"master_dir":"/pics","log_dir":"/logs"})", with([](Preferences& p) {
         p.set_master_dir("/pics");
         p.set_log_dir("/logs");
       })},
      {R"({"master_dir":3,"log_dir":null})", start},
      // Fixed at start-up: never merged.
      {R"({"path":"/x","use_custom_dns":true,"ignore_system_proxy":false})", start},
      {R"({"layout":null})", start},
      {R"({"layout":"timeline"})", start},
      {R"({"layout":{"mode":"timeline"}})", start},
      {R"({"layout":{"layout":"timeline"}})",
       layout_with([](config::Layout& l) { l.mode = "timeline"; })},
      {R"({"layout":{"sidebar_width":300,"inspector_width":9223372036854775807}})",
       layout_with([](config::Layout& l) {
         l.sidebar_width = 300;
         // 9223372036854775807 is 2^63 - 1 and is accepted. The next case offers 2^63 for another
         // member, along with a fraction and a negative number, and all three are ignored.
         l.inspector_width = 9223372036854775807u;
       })},
      {R"({"layout":{"sidebar_width":250.5,"inspector_width":-5,"pin_cell_zoom_factor":9223372036854775808}})",
       start},
      {R"({"layout":{"show_sidebar":false,"show_inspector":false,"pin_cell_zoom_factor":80}})",
       layout_with([](config::Layout& l) {
         l.show_sidebar = false;
         l.show_inspector = false;
         l.pin_cell_zoom_factor = 80;
       })},
      {R"({"layout":{"show_sidebar":0,"layout":7}})", start},
  };
  for (const Case& c : cases) {
    // Each case merges into a fresh copy, so nothing carries over from the one before.
    Preferences p = start;
    p.merge(parsed(c.merged));
    EXPECT_EQ(p, c.expected) << c.merged;
  }
}

TEST(PreferencesTest, MergedMasterFolderMovesTheMasterRoot) {
  Prefs prefs(Preferences("/lib"));
  prefs.merge(parsed(R"({"master_dir":"/pics"})"));
  EXPECT_EQ(prefs.master_root(), "/pics/nuvolk/masters");
  EXPECT_EQ(prefs.path(), "/lib");
}

TEST(PreferencesTest, WritesTheTreeOfTheFrontEnd) {
  Preferences p("/lib");
  p.set_log_dir("/logs");
  auto tree = p.to_json();
  ASSERT_TRUE(tree);
  // Members are written in alphabetical order. The arrangement is written as mode inside layout,
  // whereas merge reads it from a member called layout and ignores mode.
  EXPECT_EQ(json::to_text(*tree),
            R"({"filename_as_desc":true,"ignore_system_proxy":true,"layout":{"inspector_width":220,)"
            R"("mode":"waterfall","pin_cell_zoom_factor":50,"show_inspector":true,"show_sidebar":true,)"
            R"("sidebar_width":220},"log_dir":"/logs","master_dir":"/lib","offline_mode":true,)"
            R"("path":"/lib","use_custom_dns":false})");

  // The byte FF never occurs in valid UTF-8. One such path makes the whole conversion fail; no
  // partial tree is returned.
  p.set_master_dir("/pics/\xff");
  auto bad = p.to_json();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
}

TEST(PrefsTest, CopiesShareTheRecordButItsInnerCopyDoesNot) {
  Prefs a(Preferences("/lib"));
  const Prefs b = a;
  // Taken before the changes: into_inner gives a separate record, so this one keeps the old values
  // while b follows a.
  const Preferences before = b.into_inner();
  a.set_offline_mode(false);
  config::Layout timeline;
  timeline.mode = "timeline";
  a.set_layout(timeline);
  EXPECT_FALSE(b.offline_mode());
  EXPECT_EQ(b.layout().mode, "timeline");
  EXPECT_TRUE(before.offline_mode());
  EXPECT_EQ(before.layout().mode, "waterfall");
}

// Library threads read the record while the main thread changes it: every reader sees a whole
// record, one change or the next, never parts of two.
TEST(PrefsTest, ReadersOnOtherThreadsSeeWholeRecords) {
  // The handle is const, yet it is merged into below: the changes go to the shared record, not to
  // the handle.
  const Prefs prefs(Preferences("/lib"));
  tuvel_test::ReaderThreads readers(3, [&] {
    (void)prefs.layout();
    (void)prefs.master_root();
    // Each change sets the master folder and the log folder to the same name.
    const Preferences p = prefs.into_inner();
    // The first alternative covers the start, when the log folder is empty and the master folder
    // is /lib. After that, two different names would mean a record caught between two changes.
    return p.log_dir() == "" || p.master_dir().string() == p.log_dir();
  });
  for (int n = 0; n < 500; ++n) {
    const std::string dir = "/masters/" + std::to_string(n) + std::string(40, 'x');
    // Both folders are set in one merge. Two separate setter calls would let a reader see them
    // differ, even with whole records.
    prefs.merge(parsed(R"({"master_dir":")" + dir + R"(","log_dir":")" + dir + R"("})"));
    prefs.set_offline_mode(n % 2 == 0);
  }
  EXPECT_EQ(readers.stop(), 0);
  EXPECT_EQ(prefs.into_inner().log_dir(), "/masters/499" + std::string(40, 'x'));
}

}  // namespace
}  // namespace tuvel_library
