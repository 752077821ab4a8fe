// Export of pins and boards into a chosen folder: where each picture comes from, names that are
// taken, the board's folder name, what a killed export left behind and the progress reports.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "library/dispatch/media/export.h"
#include "library/media/masters_fixture.h"
#include "library/util/pending_file.h"

namespace tuvel_library {
namespace {

namespace fs = std::filesystem;
namespace job = jobs::job;
using jobs::Job;
using jobs::JobOutcome;
using models::FileLocation;
using testing::MastersFixture;
using tuvel_test::media::Data;
using tuvel_test::media::read_file;

// Runs export jobs on a library in a temporary folder, then checks the files in the chosen folder
// and the progress reports. A test stores pins, gives them masters or serves their pictures from
// the fixture's host, and runs ExportPins or ExportBoard into out(). Masters hold jpeg_ and the
// host serves other_, so the bytes of an exported file tell which source it came from. Reports
// pile up over the runs of one test, so later expectations include the earlier jobs.
const JobOutcome kDone{JobOutcome::Done{}};
using Reports = std::vector<std::pair<std::int32_t, std::int32_t>>;

class Export : public MastersFixture {
 protected:
  // The path alone: the folder is not made here, so a test that runs a job straight away also
  // checks that the export creates it.
  fs::path out() const { return dir_ / "out"; }
  const Data other_ = tuvel_test::media::png_bytes(tuvel_test::media::test_picture(8, 8));
};

TEST_F(Export, ABoardsFolderIsNamedAfterItsTitle) {
  // Each forbidden character becomes one underscore, so the seven in the raw string give seven. A
  // title of dots alone is replaced as a whole, whereas leading spaces and a dot inside a longer
  // name stay.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b:c", "a_b_c"}, {R"(\*?"|<>)", "_______"}, {"..", "_"}, {".", "_"}, {"", "_"},
      {"  my .trip", "  my .trip"}};
  for (const auto& [title, folder] : cases) {
    EXPECT_EQ(jobs::export_::board_folder_name(title), folder) << title;
  }
}

TEST_F(Export, ABoardNamedDotDotLandsInAFolderInsideTheChosenOne) {
  const std::int64_t board = add_board("..", false);
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= 25; ++id) {  // two pages
    models::Pin p = make_pin(id, false);
    p.file_location = FileLocation::Library;
    p.board_id = board;
    put_master(store(p), jpeg_);
  }
  EXPECT_EQ(run(Job{job::ExportBoard{board, out().string()}}), kDone);
  EXPECT_EQ(names(out()), std::vector<std::string>{"_"});
  EXPECT_EQ(names(out() / "_").size(), 25u);
  EXPECT_EQ(read_file(out() / "_" / "p7.jpg"), jpeg_);
  // The first 25 reports keep the total at 25 while the count goes from 0 to 24. The last two
  // raise the total to 26, with counts 25 and 26, which makes 27.
  const Reports reports = progress(27);
  EXPECT_EQ(reports.front(), (std::pair<std::int32_t, std::int32_t>{25, 0}));
  EXPECT_EQ(reports[24], (std::pair<std::int32_t, std::int32_t>{25, 24}));
  EXPECT_EQ(reports[25], (std::pair<std::int32_t, std::int32_t>{26, 25}));
  EXPECT_EQ(reports.back(), (std::pair<std::int32_t, std::int32_t>{26, 26}));
  EXPECT_EQ(run(Job{job::ExportBoard{999, out().string()}}), kDone);  // no such board
}

TEST_F(Export, EachPictureComesFromItsOwnFileWhenThereIsOne) {
  // Both addresses answer with PNG bytes, although the exported files keep their .jpg names: the
  // name comes from the pin, not from the content.
  serve("key3", text(other_));
  serve("web.jpg", text(other_));
  models::Pin kept = make_pin(1, true);  // on the service, its master here
  kept.file_location = FileLocation::Library;
  models::Pin only_here = make_pin(2, false);  // never uploaded: the master is its only copy
  only_here.file_location = FileLocation::Library;
  models::Pin gone = make_pin(3, true);  // master missing: from the image host
  gone.file_location = FileLocation::Library;
  models::Pin web = make_pin(4, false);
  web.file_url = host_.url("/web.jpg");
  const fs::path own = dir_ / "own.jpg";
  tuvel_test::media::write_file(own, jpeg_);
  models::Pin local = make_pin(5, false);
  local.file_url = own.string();
  models::Pin nowhere = make_pin(6, false);  // no master and not on the service
  nowhere.file_location = FileLocation::Library;
  models::Pin climbing = make_pin(7, false);  // a name from outside that climbs out
  climbing.file_location = FileLocation::Library;
  climbing.file_name = "../../escape.jpg";
  for (const auto& p : {kept, only_here, gone, web, local, nowhere, climbing}) store(p);
  put_master(kept, jpeg_);
  put_master(only_here, jpeg_);
  put_master(climbing, jpeg_);

  // Id 404 has no pin and pin 6 has no source. Neither leaves a file nor fails the job, but both
  // still count in the progress.
  EXPECT_EQ(run(Job{job::ExportPins{{1, 2, 3, 4, 5, 6, 7, 404}, out().string()}}), kDone);
  EXPECT_EQ(names(out()), (std::vector<std::string>{"escape.jpg", "p1.jpg", "p2.jpg", "p3.jpg",
                                                    "p4.jpg", "p5.jpg"}));
  // The climbing name must be cut down to its last part: escape.jpg appears inside the chosen
  // folder and neither one nor two levels further up.
  EXPECT_FALSE(fs::exists(dir_ / "escape.jpg"));
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape.jpg"));
  EXPECT_EQ(read_file(out() / "p1.jpg"), jpeg_);
  EXPECT_EQ(read_file(out() / "p2.jpg"), jpeg_);
  EXPECT_EQ(read_file(out() / "p3.jpg"), other_);
  EXPECT_EQ(read_file(out() / "p4.jpg"), other_);
  EXPECT_EQ(read_file(out() / "p5.jpg"), jpeg_);
  // Only pins 3 and 4 go to the network. Pin 1 is on the service too, but its master is here, so a
  // third request would mean that the local copy was passed over.
  EXPECT_EQ(host_.requests().size(), 2u);
  // Eight ids give eight reports with a total of 8, then {9, 8} and {9, 9}: ten in all.
  EXPECT_EQ(progress(10).back(), (std::pair<std::int32_t, std::int32_t>{9, 9}));
}

TEST_F(Export, ADifferentFileOfTheSameNameIsNeverOverwritten) {
  models::Pin p = make_pin(1, false);
  p.file_location = FileLocation::Library;
  p.file_length = static_cast<std::int32_t>(jpeg_.size());
  store(p);
  put_master(p, jpeg_);
  fs::create_directories(out());
  // Both files in the way differ in size from the JPEG (four and three bytes), so neither can pass
  // for an earlier export of this pin. With p1.jpg and p1_1.jpg taken, the number goes up to
  // p1_2.jpg.
  tuvel_test::media::write_file(out() / "p1.jpg", Data{'m', 'i', 'n', 'e'});
  tuvel_test::media::write_file(out() / "p1_1.jpg", Data{'t', 'o', 'o'});
  EXPECT_EQ(run(Job{job::ExportPins{{1}, out().string()}}), kDone);
  EXPECT_EQ(text(read_file(out() / "p1.jpg")), "mine");
  EXPECT_EQ(text(read_file(out() / "p1_1.jpg")), "too");
  EXPECT_EQ(read_file(out() / "p1_2.jpg"), jpeg_);
  // Once there with its size, the pin counts as exported.
  EXPECT_EQ(run(Job{job::ExportPins{{1}, (out() / "again").string()}}), kDone);
  EXPECT_EQ(run(Job{job::ExportPins{{1}, (out() / "again").string()}}), kDone);
  // Had the second run not recognised the first one's file, a p1_1.jpg would stand beside it.
  EXPECT_EQ(names(out() / "again"), std::vector<std::string>{"p1.jpg"});
}

// An export killed while it wrote leaves its hidden temporary files; the next export into the
// folder removes those that no writer holds any more, whatever file they were for and whatever
// pid they name, and nothing else.
TEST_F(Export, TheNextExportRemovesTheTemporaryFilesOfAKilledOne) {
  // The child exits at once and is waited for, which frees its pid; without the wait it would
  // linger as a zombie and still hold the number.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string gone = std::to_string(dead);
  // The parent of the test process is alive but writes none of these files, so a pid in use must
  // not be enough to keep a leftover.
  const std::string running = std::to_string(::getppid());
  const std::vector<std::string> left = {".p1.jpg." + gone + "-0.part",
                                         ".holiday 2.png." + gone + "-17.part",
                                         // a writer's pid that another process has now
                                         ".p1.jpg." + running + "-3.part"};
  // Each name misses the pattern in one respect: the first two carry no pid and counter, the third
  // lacks the leading dot, and the last has a letter where the counter's number belongs.
  const std::vector<std::string> kept = {".notes.part", ".p1.jpg.part", "p2.jpg." + gone + "-0.part",
                                         ".p1.jpg." + gone + "-x.part"};
  const std::int64_t board = add_board("trip", false);
  models::Pin p = make_pin(1, false);
  p.file_location = FileLocation::Library;
  p.board_id = board;
  put_master(store(p), jpeg_);
  // The chosen folder comes first because the board's run creates a subfolder in it, which would
  // otherwise show up in the list of names.
  for (const fs::path& folder : {out(), out() / "trip"}) {
    SCOPED_TRACE(folder.string());
    fs::create_directories(folder);
    for (const auto& name : left) tuvel_test::media::write_file(folder / name, Data{'p'});
    for (const auto& name : kept) tuvel_test::media::write_file(folder / name, Data{'k'});
    // Still being written.
    auto writing = util::PendingFile::create(folder / "p1.jpg");
    ASSERT_TRUE(writing);
    const Job job = folder == out() ? Job{job::ExportPins{{1}, out().string()}}
                                    : Job{job::ExportBoard{board, out().string()}};
    EXPECT_EQ(run(job), kDone);
    std::vector<std::string> expected = kept;
    expected.push_back("p1.jpg");
    // The open writer's temporary file is meant for the same p1.jpg that the job exports, yet it
    // must survive beside the finished picture.
    expected.push_back(writing->temporary().filename().string());
    std::ranges::sort(expected);
    EXPECT_EQ(names(folder), expected);
  }
}

TEST_F(Export, ProgressCountsEveryIdAndEndsOneAbove) {
  store(make_pin(1, false));
  store(make_pin(2, false));
  EXPECT_EQ(run(Job{job::ExportPins{{1, 2, 99}, out().string()}}), kDone);
  // Neither stored pin has a picture to export and 99 does not exist, but each id still moves the
  // count by one.
  EXPECT_EQ(progress(5), (Reports{{3, 0}, {3, 1}, {3, 2}, {4, 3}, {4, 4}}));
  EXPECT_EQ(run(Job{job::ExportPins{{}, (out() / "none").string()}}), kDone);
  EXPECT_TRUE(fs::is_directory(out() / "none"));
  // The first five reports are those of the run before. An empty list adds two of {0, 0}: here the
  // total is not raised by one, though the folder is still made.
  EXPECT_EQ(progress(7), (Reports{{3, 0}, {3, 1}, {3, 2}, {4, 3}, {4, 4}, {0, 0}, {0, 0}}));
}

}  // namespace
}  // namespace tuvel_library
