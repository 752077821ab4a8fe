/*
 * The tests follow a pin through its forms: an empty record, the JSON of the change log, the cell
 * for display, and the row in the database. kPinText is the common sample, which tests alter by
 * cutting out or replacing one field. Paths and addresses are checked on the way, and those built
 * from the creation time need a fixed local zone, which ScopedTimeZone sets for the test.
 */
#include "library/store/pin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "library/config/config.h"
#include "library/store/library_db.h"
#include "library/store/time_zone.h"
#include "library/util/time.h"

namespace tuvel_library::store {
namespace {

namespace json = tuvel_base::json;
using models::FileLocation;
using models::Pin;
using models::PinFlags;
using models::Timestamp;
using testing::Rows;

// The text must parse, because the result is dereferenced without a check.
Timestamp pin_at(const char* text) { return *models::datetime_text::parse(text); }

// The local zone for the length of a test: eight hours east of UTC.

// A pins row as the change-log triggers write it.
const char* const kPinText =
    R"({"id":42,"remote_id":null,"remote_board_id":7,"board_id":null,"media_type":1,)"
    R"("link":"http://a.example/","raw_text":null,"tags":"a|b","created_at":"2019-05-03 14:25:01",)"
    R"("updated_at":"2019-05-03 14:25:02","is_private":1,"is_local":0,"status":12,)"
    R"("file_location":2,"file_url":null,"file_name":"x.jpg","file_length":100,)"
    R"("file_farm":"f","file_bucket":"b","file_key":"k","img_type":"image/png","img_width":3,)"
    R"("img_height":4,"img_frames":1,"img_theme":null,"img_palette":"4278190080","img_hash":null})";

std::string pin_without(const std::string& key) {
  std::string text = kPinText;
  // Cuts from the quoted key through the next comma. This suits keys that are present, aren't the
  // last one, and have no comma in their value.
  const auto from = text.find("\"" + key + "\":");
  const auto to = text.find(',', from);
  text.erase(from, to - from + 1);
  return text;
}

TEST(PinRecord, StartsEmpty) {
  const Pin p = Pin::empty();
  EXPECT_EQ(p.id, -1);
  EXPECT_EQ(p.img_type, "image/jpeg");
  EXPECT_EQ(p.img_frames, 1);
  EXPECT_EQ(p.file_location, FileLocation::Local);
  EXPECT_TRUE(p.status.empty());
  EXPECT_EQ(p.created_at, p.updated_at);
  // New pins carry whole seconds, like the time texts in kPinText, which have no fraction.
  EXPECT_EQ(p.created_at.subsec_nanos(), 0u);
  EXPECT_EQ(p.board_id, std::nullopt);
  EXPECT_EQ(p.remote_id, std::nullopt);
  EXPECT_EQ(p.file_url, std::nullopt);
  EXPECT_EQ(p.img_palette, std::nullopt);
}

TEST(PinRecord, AnswersItsQuestions) {
  Pin p;
  EXPECT_EQ(p.get_tags(), std::vector<std::string>{});
  p.tags = "";
  EXPECT_EQ(p.get_tags(), std::vector<std::string>{});
  // Tags are split at each bar and empty pieces are dropped, so "a||b|" gives two tags. Spaces
  // around a tag are kept.
  p.tags = "a||b|";
  EXPECT_EQ(p.get_tags(), (std::vector<std::string>{"a", "b"}));
  p.tags = " a |b";
  EXPECT_EQ(p.get_tags(), (std::vector<std::string>{" a ", "b"}));

  // Entries that aren't unsigned 32-bit numbers are skipped: x, the empty one, -1 and 4294967296,
  // which is one too large. A leading plus sign is accepted.
  p.img_palette = "16777215,x,,4294967295,-1,4294967296,+16";
  EXPECT_EQ(p.get_colors(), (std::vector<std::uint32_t>{16777215, 4294967295u, 16}));
  // The color lies in the upper three bytes and the lowest byte is dropped. 16777215 is 0x00ffffff
  // and gives #00ffff, and 16 lies wholly in the lowest byte and gives #000000.
  EXPECT_EQ(p.get_hex_colors(), (std::vector<std::string>{"#00ffff", "#ffffff", "#000000"}));
  EXPECT_EQ(p.get_theme(), "#00ffff");
  // The theme is the first usable color: 4278190080 is 0xff000000, hence #ff0000.
  p.img_palette = "x,,4278190080,16";
  EXPECT_EQ(p.get_theme(), "#ff0000");
  p.img_palette = "x,,-2";
  EXPECT_EQ(p.get_theme(), std::nullopt);

  EXPECT_FALSE(p.is_deleted());
  p.board_id = 0;
  EXPECT_FALSE(p.is_deleted());
  // Only a board id of -1 means deleted; a missing board or board 0 does not.
  p.board_id = -1;
  EXPECT_TRUE(p.is_deleted());

  // The columns are numbers, and just the value 1 counts as yes.
  for (auto [value, yes] : {std::pair{1, true}, {0, false}, {2, false}}) {
    p.is_local = static_cast<std::int16_t>(value);
    p.is_private = static_cast<std::int16_t>(value);
    EXPECT_EQ(models::is_local(p), yes) << value;
    EXPECT_EQ(models::is_private(p), yes) << value;
  }
}

TEST(PinRecord, PlacesTheMasterByTheLocalCreationTime) {
  // In this POSIX form the sign is reversed, so CST-8 lies eight hours ahead of UTC. 23:30:05 on
  // May 3 becomes 07:30:05 on May 4, and the path takes the later day.
  const testing::ScopedTimeZone zone("CST-8");
  Pin p;
  p.file_name = "x.jpg";
  p.created_at = pin_at("2019-05-03 23:30:05");
  EXPECT_EQ(p.master_path(), "2019/05/04/20190504-073005/x.jpg");
  EXPECT_EQ(p.local_created_at().utc_offset_seconds, 8 * 3600);
  p.created_at = pin_at("2019-12-31 20:00:00");
  EXPECT_EQ(p.master_path(), "2020/01/01/20200101-040000/x.jpg");

  // The name never leads out of its dated folder.
  for (auto [name, plain] : {std::pair{"../../etc/passwd", "passwd"},
                             {"a\\b.jpg", "b.jpg"},
                             {"..", "_"},
                             {"", "_"},
                             {"dir/", "_"}}) {
    p.file_name = name;
    EXPECT_EQ(p.master_path(), std::filesystem::path("2020/01/01/20200101-040000") / plain) << name;
  }
}

class PinPlaces : public testing::LibraryDb {
 protected:
  // The order of these members matters: host and places are initialized from config, so it has to
  // be declared first. The database of the base class already exists by then.
  config::Config config{db(), Preferences(dir_.path())};
  std::string host = config.hosts().img_host;
  models::FilePlaces places = config.file_places();
};

TEST_F(PinPlaces, FindsTheMasterFileAndTheServiceAddresses) {
  const testing::ScopedTimeZone zone("CST-8");
  Pin p;
  p.created_at = pin_at("2019-05-03 23:30:05");
  p.file_name = "x.jpg";
  p.file_key = "key";
  EXPECT_EQ(p.remote_master_url(places), std::nullopt);  // no bucket
  p.file_location = FileLocation::Remote;
  // A remote pin needs its bucket; the key alone gives no address.
  EXPECT_EQ(p.master_file(places), std::nullopt);
  p.file_bucket = "bucket";
  EXPECT_EQ(p.master_file(places), "http://" + host + "/key");
  EXPECT_EQ(p.remote_cover_url(places), "http://" + host + "/key_sq490");
  EXPECT_EQ(p.remote_thumb_url(places, false), "http://" + host + "/key_/fw/480");
  // With more than one frame the flag decides the form of the thumbnail address; with a single
  // frame false already gave the /fw/480 form.
  p.img_frames = 2;
  EXPECT_EQ(p.remote_thumb_url(places, false), "http://" + host + "/key_fw320");
  EXPECT_EQ(p.remote_thumb_url(places, true), "http://" + host + "/key_/fw/480");

  p.file_location = FileLocation::Library;
  EXPECT_EQ(p.master_file(places),
            (dir_.path() / "nuvolk/masters/2019/05/04/20190504-073005/x.jpg").string());
  p.file_location = FileLocation::Local;
  // A local file is found by file_url alone, so without it there is no path, even though file_name
  // is set.
  EXPECT_EQ(p.master_file(places), std::nullopt);
  p.file_url = "/pictures/x.jpg";
  EXPECT_EQ(p.master_file(places), "/pictures/x.jpg");
}

TEST_F(PinPlaces, WritesTheCellOfAPin) {
  Pin p = Pin::from_json_text(kPinText).value();
  // Without a bucket the remote pin has no master file, which is why path is null in the first
  // cell. The theme comes from the palette, as img_theme itself is null in the sample.
  p.file_bucket.reset();
  EXPECT_EQ(json::to_text(p.as_cell(places).to_json()),
            R"({"board_id":null,"file_key":"k","id":"42","img_frames":1,"img_height":4,)"
            R"("img_theme":"#ff0000","img_type":"image/png","img_width":3,"is_local":false,)"
            R"("is_private":true,"path":null,"remote_id":null,"status":12})");
  p.board_id = 5;
  p.remote_id = 6;
  p.file_location = FileLocation::Local;
  p.file_url = "/x.jpg";
  EXPECT_EQ(json::to_text(p.as_cell(places).to_json()),
            R"({"board_id":"5","file_key":"k","id":"42","img_frames":1,"img_height":4,)"
            R"("img_theme":"#ff0000","img_type":"image/png","img_width":3,"is_local":false,)"
            R"("is_private":true,"path":"/x.jpg","remote_id":"6","status":12})");
}

TEST(PinRecord, ReadsTheChangeLogFormAndRefusesWhatItMustNot) {
  const Pin p = Pin::from_json_text(kPinText).value();
  EXPECT_EQ(p.id, 42);
  EXPECT_EQ(p.remote_id, std::nullopt);
  EXPECT_EQ(p.remote_board_id, 7);
  EXPECT_EQ(p.status, PinFlags::THUMB | PinFlags::COLOR);
  EXPECT_EQ(p.file_location, FileLocation::Remote);
  EXPECT_EQ(p.link, "http://a.example/");
  EXPECT_EQ(p.created_at, pin_at("2019-05-03 14:25:01"));
  // A nullable field may be missing in some cases: link is then read as absent, but remote_id,
  // nullable too, is required, as the refused list shows.
  EXPECT_EQ(Pin::from_json_text(pin_without("link")).value().link, std::nullopt);
  std::string as_strings = kPinText;
  // The first 42 in the text is the id, so just that value becomes a string; the pin read must be
  // the same.
  as_strings.replace(as_strings.find("42"), 2, "\"42\"");
  EXPECT_EQ(Pin::from_json_text(as_strings).value(), p);

  std::string big_local = kPinText;
  // 40000 is above 32767, the largest value of a 16-bit signed number, and must be refused rather
  // than wrapped.
  big_local.replace(big_local.find(R"("is_local":0)"), 12, R"("is_local":40000)");
  std::string bad_status = kPinText;
  bad_status.replace(bad_status.find(R"("status":12)"), 11, R"("status":32)");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {pin_without("remote_id"), "missing field `remote_id`"},
      {pin_without("img_frames"), "missing field `img_frames`"},
      {big_local, "invalid value: integer `40000`, expected i16"},
      {bad_status, "unknown PinFlags value: 32"},
      {"[42]", "invalid length 1, expected struct Pin with 27 elements"},
      {"null", "invalid type: null, expected struct Pin"},
  };
  for (const auto& [text, message] : refused) {
    auto r = Pin::from_json_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

class PinRows : public testing::LibraryDb {};

TEST_F(PinRows, StoresWhatIsPresentAndReadsTheRowBack) {
  Pin p = Pin::from_json_text(kPinText).value();
  store::Insert insert = store::insert_into(schema::pins);
  // Absent values are left out of the insert: six fields of the sample are null, so 21 of the 27
  // columns are named, and the others keep their defaults.
  for (auto& v : p.insert_values()) insert.value(std::move(v));
  const Statement stmt = insert;
  EXPECT_EQ(stmt.sql,
            "INSERT INTO `pins` (`id`, `remote_board_id`, `media_type`, `link`, `tags`, "
            "`created_at`, `updated_at`, `is_private`, `is_local`, `status`, `file_location`, "
            "`file_name`, `file_length`, `file_farm`, `file_bucket`, `file_key`, `img_type`, "
            "`img_width`, `img_height`, `img_frames`, `img_palette`) VALUES (?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(db().with_conn([&](Connection& c) { return c.execute(stmt); }));

  auto read = [&] {
    return db().with_conn([&](Connection& c) {
      return c.query(select(schema::pins.all()).from(schema::pins), Pin::from_row);
    });
  };
  // Comparing whole pins also shows that the omitted columns come back as absent.
  EXPECT_EQ(read().value(), std::vector<Pin>{p});
  for (const char* bad :
       {"status = 32", "status = -1", "file_location = 3", "created_at = 'someday'"}) {
    exec(std::string("UPDATE pins SET ") + bad);
    // One unreadable column makes the query fail instead of giving a pin with a replaced value.
    EXPECT_FALSE(read()) << bad;
    // The damaged row is replaced by a fresh one, so that each round tests a single bad value.
    exec("DELETE FROM pins");
    ASSERT_TRUE(db().with_conn([&](Connection& c) { return c.execute(stmt); }));
  }
}

}  // namespace
}  // namespace tuvel_library::store
