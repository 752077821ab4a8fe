/*
 * Runs the picture jobs (making, fetching and deleting thumbnails, extracting palettes) against a
 * real library database and an in-memory thumbnail store. The fixture's MediaEnv replaces the two
 * ways out of a job: downloads are answered from reply_ and noted in requests_, and follow-up jobs
 * are noted in follow_ups_ instead of being run. A test adds a pin, perhaps a master file or a
 * stored thumbnail, calls a job function directly, and then compares the pin's row, the store and
 * the two records. The last test uses a real scheduler and makes disk syncs fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/failing_vfs.h"
#include "library/config/config.h"
#include "library/jobs/scheduler.h"
#include "library/media/img/util.h"
#include "library/media/jobs/delete_thumb.h"
#include "library/media/jobs/extract_color_palette.h"
#include "library/media/jobs/fetch_thumbnail.h"
#include "library/media/jobs/make_thumbnail.h"
#include "library/media/picture_files.h"
#include "library/store/database.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::jobs {
namespace {

using namespace tuvel_test::media;
using models::Pin;
using models::PinFlags;

// One noted download. The defaulted comparison lets a test check the whole list of requests, order
// included, in one step.
struct Request {
  std::string url;
  bool with_accept;
  bool operator==(const Request&) const = default;
};

class MediaJobs : public ::testing::Test {
 protected:
  // The two callbacks keep this and use members declared after env_. That works because the
  // constructor's body runs once all members exist, and the callbacks are first called by the
  // jobs. dir_ is declared before env_, so the directory object outlives the database and the
  // store opened from it.
  MediaJobs() {
    auto db = store::Database::open((dir_ / "database/tuvel.db").string(), false,
                                    {.key_dir = dir_ / "config"});
    EXPECT_TRUE(db) << db.error().text();
    auto thumbs = thumbs::ThumbStore::open(":memory:");
    EXPECT_TRUE(thumbs);
    env_.emplace(MediaEnv{
        config::Config(*db, Preferences(dir_.path())), *thumbs,
        [this](const std::string& url, bool with_accept) -> std::expected<DownloadedImage, error::Error> {
          requests_.push_back({url, with_accept});
          // An empty reply_, the state each test starts in, plays a host that cannot be reached. A
          // test that wants a download to succeed has to set reply_ first, and it stays set for
          // later downloads.
          if (!reply_) return std::unexpected(error::Error(std::make_error_code(std::errc::host_unreachable)));
          return *reply_;
        },
        [this](const jobs::Run& r) -> std::expected<void, error::Error> {
          // Notes the follow-up as name, pin id and priority, for example "extract_color_palette 1
          // 5". std::get accepts no other kind of job here: a different one would throw instead of
          // being noted.
          follow_ups_.push_back(
              std::string(r.job.wire_name()) + " " +
              std::to_string(std::get<job::ExtractColorPalette>(r.job.value).pin_id) + " " +
              std::to_string(r.priority));
          return {};
        }});
  }

  const MediaEnv& env() const { return *env_; }

  // A remote pin gets the bucket and key from which the download address is built; a local pin has
  // neither, so only its master file can serve it. Remote ids are 1000 + id, which keeps them
  // unique as long as the ids are.
  Pin add_pin(std::int64_t id, bool remote, PinFlags status = {}) {
    Pin pin = Pin::empty();
    pin.id = id;
    pin.file_name = "p" + std::to_string(id) + ".jpg";
    pin.status = status;
    if (remote) {
      pin.remote_id = 1000 + id;
      pin.file_bucket = "bucket";
      pin.file_key = "key" + std::to_string(id);
    }
    auto stored = env().db().create_pin(pin);
    EXPECT_TRUE(stored) << stored.error().text();
    return *stored;
  }
  // Changes only the recorded size, which need not match the picture a test stores or downloads.
  // The assertion at the end returns from this helper only; the calling test continues.
  void set_size(const Pin& pin, std::int32_t w, std::int32_t h, std::int32_t frames = 1) {
    auto r = env().db().with_conn([&](store::Connection& c) {
      return c.batch("UPDATE pins SET img_width = " + std::to_string(w) + ", img_height = " +
                     std::to_string(h) + ", img_frames = " + std::to_string(frames) +
                     " WHERE id = " + std::to_string(pin.id));
    });
    ASSERT_TRUE(r);
  }
  void put_master(const Pin& pin, const Data& bytes) {
    const auto path = env().config.master_root() / pin.master_path();
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
  }
  // Unwraps both the result and the optional without a check, so the pin has to exist. thumb()
  // likewise expects the read itself to succeed, but may return no row.
  Pin reread(std::int64_t id) { return **env().db().get_pin(id); }
  std::optional<thumbs::Blob> thumb(std::int64_t id) { return *env().thumbs.read_thumb(id); }

  testing::TempDir dir_;
  std::optional<MediaEnv> env_;
  std::optional<DownloadedImage> reply_;
  std::vector<Request> requests_;
  std::vector<std::string> follow_ups_;
};

TEST_F(MediaJobs, LocalPinsAreScaledFromTheirMaster) {
  const Pin pin = add_pin(1, false);
  put_master(pin, png_bytes(test_picture(960, 600)));
  ASSERT_TRUE(make_thumbnail::make_thumbnail(env(), 1));
  const Pin after = reread(1);
  // The mark is set only along with a stored thumbnail, and the pin also takes over the type of
  // its master, here PNG in spite of the .jpg file name.
  EXPECT_EQ(after.status, PinFlags::THUMB);
  EXPECT_EQ(after.img_type, "image/png");
  auto stored = thumb(1);
  ASSERT_TRUE(stored);
  auto image = img::util::decode_bytes(stored->data);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 480u);
  EXPECT_EQ(follow_ups_, (std::vector<std::string>{"extract_color_palette 1 5"}));
  EXPECT_TRUE(requests_.empty());
}

TEST_F(MediaJobs, DoneOrMissingPinsOnlyGetTheirFollowUp) {
  add_pin(2, false, PinFlags::THUMB);
  ASSERT_TRUE(make_thumbnail::make_thumbnail(env(), 2));
  // Pin 77 has no row at all. That is no error, and its palette job is still queued, just as for
  // pin 2, whose THUMB mark alone makes the job skip the scaling.
  ASSERT_TRUE(make_thumbnail::make_thumbnail(env(), 77));
  EXPECT_EQ(thumb(2), std::nullopt);
  EXPECT_EQ(follow_ups_,
            (std::vector<std::string>{"extract_color_palette 2 5", "extract_color_palette 77 5"}));
}

TEST_F(MediaJobs, ALocalPinWithoutMasterFailsAndKeepsItsStatus) {
  add_pin(3, false);
  auto r = make_thumbnail::make_thumbnail(env(), 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::Kind::IoError);
  // A failed job leaves neither a mark nor a follow-up, so the pin still counts as undone.
  EXPECT_EQ(reread(3).status, PinFlags());
  EXPECT_TRUE(follow_ups_.empty());
}

TEST_F(MediaJobs, AFailedDownloadFallsBackToTheMaster) {
  const Pin with_master = add_pin(4, true);
  put_master(with_master, gif_bytes(300, 500));
  ASSERT_TRUE(make_thumbnail::make_thumbnail(env(), 4));
  // reply_ is empty, so this one request fails and the job turns to the master. The request is not
  // repeated.
  EXPECT_EQ(requests_, (std::vector<Request>{{"http://img.nuvolk-cdn.example/key4_/fw/480", true}}));
  const Pin after = reread(4);
  EXPECT_EQ(after.status, PinFlags::THUMB);
  EXPECT_EQ(after.img_type, "image/gif");
  auto image = img::util::decode_bytes(thumb(4)->data);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 300u);  // not enlarged

  add_pin(5, true);
  // Pin 5 has neither a reachable download nor a master, so the job fails. The list below still
  // holds only the palette job of pin 4.
  auto r = make_thumbnail::make_thumbnail(env(), 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::Kind::IoError);  // the download's error
  EXPECT_EQ(follow_ups_, (std::vector<std::string>{"extract_color_palette 4 5"}));
}

TEST_F(MediaJobs, DownloadsAreStoredAndCutByTheRecordedSize) {
  const Data tall = jpeg_bytes(test_picture(480, 3000));
  struct Case {
    std::int32_t w, h, frames;
    bool cut;
    std::string url_end;
  };
  // The limit is a height of 2400 at a width of 480. 6000 × 480 / 1000 = 2880 is over it and is
  // cut; 5000 × 480 / 1000 = 2400 is exactly on it and is kept. The third case has several frames
  // and asks for a different address ending. In the last, 8947849 × 480 = 4294967520 would wrap to
  // 224 in 32 bits.
  const std::vector<Case> cases = {
      {1000, 6000, 1, true, "_/fw/480"},
      {1000, 5000, 0, false, "_/fw/480"},
      {300, 2500, 3, true, "_fw320"},
      // 8947849 × 480 wraps in 32 bits and would pass uncut.
      {1000, 8947849, 1, true, "_/fw/480"},
  };
  std::int64_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    const Pin pin = add_pin(++id, true);
    set_size(pin, c.w, c.h, c.frames);
    // Every case downloads the same 480 × 3000 picture, so whether it is cut depends on the
    // recorded size alone.
    reply_ = DownloadedImage{"image/jpeg", tall};
    requests_.clear();
    ASSERT_TRUE(make_thumbnail::make_thumbnail(env(), id));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_TRUE(requests_[0].url.ends_with("key" + std::to_string(id) + c.url_end)) << requests_[0].url;
    EXPECT_TRUE(requests_[0].with_accept);
    auto stored = thumb(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content_type, "image/jpeg");
    if (c.cut) {
      EXPECT_EQ(img::util::decode_bytes(stored->data)->height, 2400u);
    } else {
      // An uncut download is stored byte for byte, without being encoded again.
      EXPECT_EQ(stored->data, tall);
    }
    const Pin after = reread(id);
    EXPECT_EQ(after.status, PinFlags::THUMB);
    EXPECT_EQ(after.img_type, "image/jpeg");  // a download leaves the image type
  }
  // A reply without a content type is labelled with the pin's image type.
  const Pin gif = add_pin(30, true);
  env().db().with_conn([](store::Connection& c) {
    return c.batch("UPDATE pins SET img_type = 'image/gif' WHERE id = 30");
  });
  reply_ = DownloadedImage{std::nullopt, Data{1, 2, 3}};
  // The pin is read again because gif was filled before the update and still has the old image
  // type. Three bytes that are no picture are stored as they came.
  ASSERT_TRUE(fetch_thumbnail::download_thumbnail(env(), reread(gif.id)));
  EXPECT_EQ(thumb(30), (thumbs::Blob{"image/gif", {1, 2, 3}}));
}

TEST_F(MediaJobs, FetchThumbIgnoresTheOutcome) {
  add_pin(40, true);
  add_pin(41, false);
  // Three outcomes that all count as success: pin 40 tries a download that fails, pin 41 has no
  // file key, and pin 42 does not exist. Only the first makes a request.
  ASSERT_TRUE(fetch_thumbnail::fetch_thumb(env(), 40));
  ASSERT_TRUE(fetch_thumbnail::fetch_thumb(env(), 41));
  ASSERT_TRUE(fetch_thumbnail::fetch_thumb(env(), 42));
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_EQ(reread(40).status, PinFlags());
  EXPECT_TRUE(follow_ups_.empty());
}

TEST_F(MediaJobs, DeleteThumbRemovesBothRows) {
  ASSERT_TRUE(env().thumbs.write_thumb(50, Data{1}, "image/jpeg"));
  ASSERT_TRUE(env().thumbs.write_thumb_data("square/50", Data{1}, "image/jpeg"));
  ASSERT_TRUE(delete_thumb::delete_thumb(env(), 50));
  EXPECT_EQ(thumb(50), std::nullopt);
  EXPECT_EQ(*env().thumbs.read_cover(50), std::nullopt);
  ASSERT_TRUE(delete_thumb::delete_thumb(env(), 51));
}

TEST_F(MediaJobs, PalettesComeFromTheThumbnailOrTheServiceCopy) {
  const Data white = png_bytes(solid_picture(20, 20, 255, 255, 255));
  const Data red = png_bytes(solid_picture(20, 20, 255, 0, 0));
  // Stored thumbnail.
  add_pin(60, false);
  ASSERT_TRUE(env().thumbs.write_thumb(60, white, "image/png"));
  ASSERT_TRUE(extract_color_palette::extract_color_palette(env(), 60));
  // The number packs red, green, blue and the percentage into one byte each, from high to low: FF
  // FF FF 64 in hexadecimal, white at 100 percent, is 4294967140.
  EXPECT_EQ(reread(60).img_palette, "4294967140");
  EXPECT_EQ(reread(60).status, PinFlags::COLOR);
  // Already done: nothing is read.
  add_pin(61, false, PinFlags::COLOR);
  ASSERT_TRUE(env().thumbs.write_thumb(61, white, "image/png"));
  ASSERT_TRUE(extract_color_palette::extract_color_palette(env(), 61));
  EXPECT_EQ(reread(61).img_palette, std::nullopt);
  // No thumbnail: done, unchanged, no download.
  add_pin(62, true);
  ASSERT_TRUE(extract_color_palette::extract_color_palette(env(), 62));
  EXPECT_EQ(reread(62).status, PinFlags());
  EXPECT_TRUE(requests_.empty());
  // An undecodable thumbnail: the service's copy, labelled JPEG when the reply names nothing.
  ASSERT_TRUE(env().thumbs.write_thumb(62, Data(40, 'x'), "image/jpeg"));
  ASSERT_TRUE(extract_color_palette::extract_color_palette(env(), 62));
  // Unlike the thumbnail download, this request is made with with_accept false.
  EXPECT_EQ(requests_, (std::vector<Request>{{"http://img.nuvolk-cdn.example/key62_/fw/480", false}}));
  // The job itself succeeds, but without the COLOR mark, so the next call tries again instead of
  // taking the pin as done.
  EXPECT_EQ(reread(62).status, PinFlags());  // the download failed
  reply_ = DownloadedImage{std::nullopt, red};
  ASSERT_TRUE(extract_color_palette::extract_color_palette(env(), 62));
  const Pin coloured = reread(62);
  EXPECT_EQ(coloured.status, PinFlags::COLOR);
  EXPECT_EQ(coloured.img_palette, "4278190180");  // FF 00 00, 100 percent
  // Undecodable and no file key: no download.
  add_pin(63, false);
  ASSERT_TRUE(env().thumbs.write_thumb(63, Data(40, 'x'), "image/jpeg"));
  // The requests for pin 62 are still noted and would hide whether pin 63 made one.
  requests_.clear();
  ASSERT_TRUE(extract_color_palette::extract_color_palette(env(), 63));
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(reread(63).status, PinFlags());
}

// The thumbnail's and the palette's marks, and the palette's task, are committed without waiting
// for the disk (every sync of the library fails, and they are still stored): all are made again
// when lost, since a power cut loses only the newest commits and the job's task row is deleted
// after them.
TEST_F(MediaJobs, TheThumbnailAndPaletteMarksDoNotWaitForTheDisk) {
  // Installed before the library is opened again, so that the new connections go through it. The
  // fixture's own database was opened earlier and is not used for the jobs here.
  tuvel_test::FailingVfs::install();
  // The library again, through the file layer, and syncing as it does after its first import.
  auto db = store::Database::open((dir_ / "database/tuvel.db").string(), false,
                                  {.key_dir = dir_ / "config"});
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->enable_triggers());
  const Scheduler scheduler(*db);
  // The follow-up goes to a real scheduler this time, so it becomes a row in tasks, written by the
  // same database whose syncs fail. The lambda refers to scheduler, which therefore has to live
  // longer than synced.
  const MediaEnv synced{config::Config(*db, Preferences(dir_.path())), env().thumbs,
                        env().download, [&](const jobs::Run& r) -> std::expected<void, error::Error> {
                          if (auto id = scheduler.maybe_schedule(r); !id) {
                            return std::unexpected(std::move(id.error()));
                          }
                          return {};
                        }};
  const Pin pin = add_pin(5, false);
  put_master(pin, png_bytes(test_picture(960, 600)));
  // A log started afresh (after a checkpoint) waits for the disk at its first write, whatever the
  // commit: that start is made here.
  ASSERT_TRUE(db->write_json("config.offline.settings", "false"));
  tuvel_test::ScopedVfsFault no_sync(
      {.call = tuvel_test::VfsFault::Call::Sync, .file = "tuvel.db", .code = SQLITE_IOERR_FSYNC});
  ASSERT_TRUE(make_thumbnail::make_thumbnail(synced, 5));
  EXPECT_EQ(reread(5).status, PinFlags::THUMB);
  auto tasks = db->get_tasks(10, 0);
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ(tasks->front().name, "extract_color_palette");
  ASSERT_TRUE(extract_color_palette::extract_color_palette(synced, 5));
  // The palette job adds its mark to THUMB and does not replace it.
  EXPECT_EQ(reread(5).status, PinFlags::THUMB | PinFlags::COLOR);
  // Zero failures means that no sync was even tried, not that a failed one was passed over.
  EXPECT_EQ(tuvel_test::FailingVfs::failures(), 0);
  // An edit outside such a scope still waits, and fails.
  EXPECT_FALSE(db->update_pin(5, models::UpdateStatus{PinFlags::THUMB, "image/png"}));
  // The count has now risen, which ties the refused update to the failing sync and shows that the
  // fault was in force all along.
  EXPECT_GT(tuvel_test::FailingVfs::failures(), 0);
}

}  // namespace
}  // namespace tuvel_library::jobs
