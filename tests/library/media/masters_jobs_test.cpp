// The master-file jobs on real folders: fetching one pin's master, deleting one, downloading many,
// repairing, clearing, cleaning and moving the masters folder.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/failing_vfs.h"
#include "library/account/authenticator.h"
#include "library/context/context_builder.h"
#include "library/dispatch/media/maintenance.h"
#include "library/jobs/dispatch.h"
#include "library/media/masters/image_download.h"
#include "library/media/masters_fixture.h"
#include "library/util/pending_file.h"

namespace tuvel_library {
namespace {

namespace fs = std::filesystem;
namespace job = jobs::job;
using jobs::Job;
using jobs::JobOutcome;
using jobs::JobResult;
using models::FileLocation;
using models::PinFlags;
using testing::MastersFixture;
using tuvel_test::media::read_file;
using tuvel_test::net::Reply;
using tuvel_test::net::ReplyStream;

// Also the result of a job that found nothing to do, refused a move or lost a download in a batch,
// so the tests look at files, rows and events as well.
const JobOutcome kMastersDone{JobOutcome::Done{}};

// A reply that promises more than it sends and then closes, after a pause.
Reply cut_off(const std::string& head_of_picture) {
  Reply reply;
  // The picture bytes are captured by copy: the stream runs when a request comes in, after this
  // function has returned.
  reply.stream = [head_of_picture](ReplyStream& out) {
    out.send("HTTP/1.1 200 OK\r\ncontent-type: image/jpeg\r\ncontent-length: 100000\r\n\r\n");
    out.send(head_of_picture);
    // Gives the client time to read the bytes before the connection ends. The test of a broken
    // download with progress expects a report of exactly the bytes sent here.
    out.wait(std::chrono::milliseconds(200));
  };
  return reply;
}

class MasterJobs : public MastersFixture {};

// The replies fail in four ways: an error status, a 200 that is a web page, a redirect and a body
// shorter than its stated length. Each has to give an Http error, keep the file that was at the
// destination and leave no temporary file. The second half downloads a whole picture and checks
// which temporary files the download clears away.
TEST_F(MasterJobs, APictureDownloadKeepsOnlyAWholePictureReply) {
  const std::string good = text(jpeg_);
  host_.route("GET", "/missing",
              [](auto&) { return Reply::text(404, "<html>gone</html>", "text/html"); });
  host_.route("GET", "/portal",
              [](auto&) { return Reply::text(200, "<html>sign in</html>", "text/html"); });
  host_.route("GET", "/moved", [](auto&) {
    Reply r = Reply::text(301, "moved", "text/plain");
    r.headers.emplace_back("location", "/elsewhere");
    return r;
  });
  host_.route("GET", "/cut", [&](auto&) { return cut_off(good.substr(0, 300)); });
  const fs::path dest = dir_ / "masters" / "a.jpg";
  for (const char* path : {"/missing", "/portal", "/moved", "/cut"}) {
    SCOPED_TRACE(path);
    fs::create_directories(dest.parent_path());
    // Written anew for each reply, so that every case starts with an old file that a bad download
    // could spoil.
    tuvel_test::media::write_file(dest, tuvel_test::media::Data{'o', 'l', 'd'});
    auto r = media::download_image_file(host_.url(path), dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::Kind::Http);
    EXPECT_EQ(text(read_file(dest)), "old");
    EXPECT_EQ(names(dest.parent_path()), std::vector<std::string>{"a.jpg"});  // no part left
  }
  serve("good", good);
  // Temporary files of this destination that no writer holds go, a writer killed earlier or one
  // whose pid another process has now; a running writer's stays, and so does another file's.
  const pid_t dead = ::fork();
  // The child leaves through _exit, so it runs none of the test program's cleanup. Once the parent
  // has waited for it, its pid belongs to no running process.
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  // The name is a dot, the destination's name, the writer's pid, a number and ".part": for pid
  // 4711 it is ".a.jpg.4711-0.part".
  const std::string left = ".a.jpg." + std::to_string(dead) + "-0.part";
  // The parent process is alive but does not hold this file, so a check that only asks whether the
  // pid exists would wrongly keep it.
  const std::string reused = ".a.jpg." + std::to_string(::getppid()) + "-3.part";
  // Its writer is just as dead, but it belongs to b.jpg, and a download to a.jpg must not touch
  // it.
  const std::string other = ".b.jpg." + std::to_string(dead) + "-0.part";
  for (const auto& name : {left, reused, other}) {
    tuvel_test::media::write_file(dest.parent_path() / name, tuvel_test::media::Data{'p'});
  }
  {
    // Stands for a second writer to the same destination. It has to live through the download
    // below, and the block ends its life before the folder is used again.
    auto running = util::PendingFile::create(dest);
    ASSERT_TRUE(running);
    ASSERT_TRUE(media::download_image_file(host_.url("/good"), dest));
    EXPECT_EQ(text(read_file(dest)), good);
    auto expected =
        std::vector<std::string>{running->temporary().filename().string(), other, "a.jpg"};
    // The running writer's name holds a pid not known beforehand, so its place among the sorted
    // names has to be worked out here.
    std::ranges::sort(expected);
    EXPECT_EQ(names(dest.parent_path()), expected);
  }
  fs::remove(dest.parent_path() / other);
  // A new file never takes the place of an existing one.
  EXPECT_EQ(media::download_image_file(host_.url("/good"), dir_ / "masters" / "a.jpg",
                                       media::Placement::New),
            false);
}

TEST_F(MasterJobs, FetchingAPinsMasterFollowsItsLocation) {
  // Comes first because it replaces the context. Only a signed-in library asks for the upload of
  // pin 4 that is expected at the end.
  sign_in();
  serve("key1", text(jpeg_));
  const std::int64_t fetching = add_board("fetching", true);
  const std::int64_t plain = add_board("plain", false);
  const fs::path own = dir_ / "own.jpg";
  tuvel_test::media::write_file(own, jpeg_);

  models::Pin downloaded = make_pin(1, true);
  downloaded.board_id = fetching;
  // Known to the service, but its board does not fetch masters. The job leaves the picture there,
  // and the made-up length 77 shows that the field is not overwritten.
  models::Pin not_asked = make_pin(2, true);
  not_asked.board_id = plain;
  not_asked.file_length = 77;
  models::Pin taken = make_pin(3, true);  // its master path holds another file already
  models::Pin local = make_pin(4, false);
  local.file_url = own.string();
  models::Pin capitals = make_pin(5, false);
  capitals.file_url = "HTTP://127.0.0.1/x.jpg";  // not a web address: a path
  models::Pin handled = make_pin(6, false);
  // Both flags are set already, so the job has nothing left to do: the status stays the same and
  // no follow-up is queued for this pin.
  handled.status = PinFlags::FETCH | PinFlags::THUMB;
  handled.is_local = 1;
  for (const auto& p : {downloaded, not_asked, taken, local, capitals, handled}) store(p);
  // The file lies at the path for "p3.jpg", so the job renames the pin to "3-p3.jpg", its id in
  // front, instead of claiming a file that is not its own.
  put_master(taken, {'x'});

  EXPECT_EQ(run(Job{job::FetchFile{1}}), kMastersDone);
  EXPECT_EQ(run(Job{job::FetchFile{2}}), kMastersDone);
  EXPECT_EQ(run(Job{job::FetchFile{3}}), kMastersDone);
  EXPECT_EQ(run(Job{job::FetchFile{4}}), kMastersDone);
  // The address is taken as a path, no such file exists, and the job fails with a file error, not
  // an Http one.
  EXPECT_EQ(run(Job{job::FetchFile{5}}).error().kind(), error::Kind::IoError);
  EXPECT_EQ(run(Job{job::FetchFile{6}}), kMastersDone);
  // No pin has this id. A task whose pin is gone ends as done.
  EXPECT_EQ(run(Job{job::FetchFile{99}}), kMastersDone);

  EXPECT_EQ(read_file(master_of(*pin(1))), jpeg_);
  EXPECT_EQ(pin(1)->file_location, FileLocation::Library);
  EXPECT_EQ(pin(1)->file_length, static_cast<std::int32_t>(jpeg_.size()));
  EXPECT_EQ(pin(2)->file_location, FileLocation::Remote);
  EXPECT_EQ(pin(2)->file_length, 77);
  EXPECT_TRUE(pin(2)->status.contains(PinFlags::FETCH));
  EXPECT_EQ(pin(3)->file_name, "3-p3.jpg");
  EXPECT_EQ(pin(3)->file_location, FileLocation::Remote);
  EXPECT_EQ(read_file(master_of(*pin(4))), jpeg_);
  EXPECT_EQ(pin(4)->file_location, FileLocation::Library);
  // The flag stays off after a failure, so the row does not claim a fetch that never happened.
  EXPECT_FALSE(pin(5)->status.contains(PinFlags::FETCH));
  EXPECT_EQ(pin(6)->status, PinFlags::FETCH | PinFlags::THUMB);
  // Only pin 1 was downloaded. Pins 2 and 3 are remote too, but neither is in a board that fetches
  // masters.
  EXPECT_EQ(host_.requests().size(), 1u);
  // The upload has priority 0 and comes out of the queue first; the thumbnails have priority 2 and
  // follow in the order they were stored. Only pin 4 is uploaded, as pins 1 to 3 have a remote id,
  // and pins 5, 6 and 99 ask for nothing.
  EXPECT_EQ(queued(), (std::vector<std::string>{
                          R"({"pin_id":"4","type":"remote_create_pin"} p0)",
                          R"({"pin_id":"1","type":"make_thumbnail"} p2)",
                          R"({"pin_id":"2","type":"make_thumbnail"} p2)",
                          R"({"pin_id":"3","type":"make_thumbnail"} p2)",
                          R"({"pin_id":"4","type":"make_thumbnail"} p2)",
                      }));
}

TEST_F(MasterJobs, ASignedOutLibraryAsksForNoUpload) {
  models::Pin p = make_pin(7, false);
  // With the fetch already marked as done the job goes straight to its follow-ups, so no picture
  // is needed on disk. The thumbnail is still asked for because THUMB is not set.
  p.status = PinFlags::FETCH;
  store(p);
  EXPECT_EQ(run(Job{job::FetchFile{7}}), kMastersDone);
  EXPECT_EQ(queued(), std::vector<std::string>{R"({"pin_id":"7","type":"make_thumbnail"} p2)"});
}

// A job runs again when its process dies after its follow-up was stored and before its task was
// ended: the follow-up is stored once.
TEST_F(MasterJobs, AJobRunAgainStoresItsFollowUpOnce) {
  models::Pin p = make_pin(7, false);
  p.status = PinFlags::FETCH;
  // The thumbnail job reads this picture, so it has to be at the master path of the row as stored.
  put_master(store(p), jpeg_);
  // Each job runs twice with the queue left unread in between, so a second copy of a follow-up
  // would show up in the list below.
  for (const Job& job : {Job{job::FetchFile{7}}, Job{job::MakeThumbnail{7}}}) {
    EXPECT_EQ(run(job), kMastersDone);
    EXPECT_EQ(run(job), kMastersDone);
  }
  EXPECT_EQ(queued(),
            (std::vector<std::string>{R"({"pin_id":"7","type":"make_thumbnail"} p2)",
                                      R"({"pin_id":"7","type":"extract_color_palette"} p5)"}));
}

// The thumbnail task a fetch asks for is stored without waiting for the disk (every sync of the
// library fails, and it is still stored): lost to a power cut, it goes with the deletion of the
// fetch's own task, stored after it, and the fetch runs again.
TEST_F(MasterJobs, TheThumbnailAFetchAsksForDoesNotWaitForTheDisk) {
  models::Pin p = make_pin(8, false);
  p.status = PinFlags::FETCH;
  p.is_local = true;  // nothing to upload
  put_master(store(p), jpeg_);
  // Has to come before the database is opened below, since that connection is the one whose file
  // calls are to be watched.
  tuvel_test::FailingVfs::install();
  // The library again, through the file layer, and syncing as it does after its first import.
  auto db = store::Database::open((dir_ / "database/tuvel.db").string(), false,
                                  {.key_dir = dir_ / "config"});
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->enable_triggers());
  const jobs::Scheduler scheduler(*db);
  Preferences preferences(dir_.path());
  preferences.set_master_dir(dir_ / "home");
  // Works on the new connection and its own scheduler, and borrows only the thumbnail and hash
  // stores from the fixture's context. For that reason run() cannot be used here, and the task is
  // set up by hand.
  Context synced = ContextBuilder(false, config::Config(*db, std::move(preferences)))
                       .db(*db)
                       .scheduler(scheduler)
                       .thumb_store(context_->thumb_store())
                       .file_hasher(context_->file_hasher())
                       .auth(Authenticator(*db))
                       .build();
  models::Task task = models::Task::default_task();
  task.id = 1;
  task.name = "fetch_file";
  task.data = Job{job::FetchFile{8}}.to_text();
  task.cascade = 1;
  synced.set_task(task);
  // A log started afresh (after a checkpoint) waits for the disk at its first write, whatever the
  // commit: that start is made here.
  ASSERT_TRUE(db->write_json("config.offline.settings", "false"));
  // Set only after the write above, whose sync is allowed. From here to the end of the test every
  // sync of the library file would fail.
  tuvel_test::ScopedVfsFault no_sync(
      {.call = tuvel_test::VfsFault::Call::Sync, .file = "tuvel.db", .code = SQLITE_IOERR_FSYNC});
  EXPECT_EQ(jobs::run_job(synced), kMastersDone);
  // Zero means that no sync was even tried, not that one failed and was passed over.
  EXPECT_EQ(tuvel_test::FailingVfs::failures(), 0);
  auto tasks = db->get_tasks(10, 0);
  ASSERT_TRUE(tasks);
  // The fetch's own task was only set on the context, never stored, so the thumbnail task is the
  // single row.
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ(tasks->front().name, "make_thumbnail");
}

TEST_F(MasterJobs, AFailedDownloadLeavesTheRowAndNoFile) {
  host_.route("GET", "/key1",
              [](auto&) { return Reply::text(404, "<html>no</html>", "text/html"); });
  models::Pin p = make_pin(1, true);
  p.board_id = add_board("fetching", true);
  store(p);
  // A fetch of one pin hands the download's error on as its own result, whereas a batch download
  // ends as done when a pin fails.
  EXPECT_EQ(run(Job{job::FetchFile{1}}).error().kind(), error::Kind::Http);
  EXPECT_FALSE(pin(1)->status.contains(PinFlags::FETCH));
  EXPECT_TRUE(names(master_of(p).parent_path()).empty());
}

TEST_F(MasterJobs, DeletingAMasterLeavesFilesOutsideTheMastersFolderAlone) {
  const models::Pin a = make_pin(1, false);
  // The pin is never stored: the delete job gets a path and needs no row.
  put_master(a, jpeg_);
  const fs::path folder = master_of(a).parent_path();
  // This file does not count as content: the folder is still put up for cleaning once the master
  // is gone.
  tuvel_test::media::write_file(folder / ".DS_Store", tuvel_test::media::Data{'d'});
  const fs::path own = dir_ / "own.jpg";  // a local pin's own file
  tuvel_test::media::write_file(own, jpeg_);
  // As text this path begins with the masters root, but its steps upwards lead out to own.jpg, so
  // comparing the beginnings of paths would not be enough to protect the file.
  const std::string escaping = (root() / ".." / ".." / ".." / "own.jpg").string();

  EXPECT_EQ(run(Job{job::DeleteFile{own.string()}}), kMastersDone);
  EXPECT_EQ(run(Job{job::DeleteFile{escaping}}), kMastersDone);
  EXPECT_TRUE(fs::exists(own));
  // A file that is already gone is no error, and it asks for no cleaning.
  EXPECT_EQ(run(Job{job::DeleteFile{(root() / "nothing.jpg").string()}}), kMastersDone);
  EXPECT_EQ(queued(), std::vector<std::string>{});

  EXPECT_EQ(run(Job{job::DeleteFile{master_of(a).string()}}), kMastersDone);
  EXPECT_FALSE(fs::exists(master_of(a)));
  // The delete job does not remove the empty folder itself but queues a cleaning task for it.
  EXPECT_EQ(queued(), std::vector<std::string>{R"({"dir":")" + folder.string() +
                                               R"(","type":"clean_master_folder"} p2)"});

  // A folder that still holds another file is not cleaned.
  const models::Pin b = make_pin(2, false);
  put_master(b, jpeg_);
  tuvel_test::media::write_file(master_of(b).parent_path() / "other.jpg", jpeg_);
  EXPECT_EQ(run(Job{job::DeleteFile{master_of(b).string()}}), kMastersDone);
  EXPECT_EQ(queued(), std::vector<std::string>{});
}

TEST_F(MasterJobs, DownloadingListedPinsReportsEachPin) {
  serve("key1", text(jpeg_));
  const models::Pin remote = store(make_pin(1, true));
  const models::Pin present = store(make_pin(2, true));
  // The host has no route for pin 2's key. The file already at its path is taken as its master and
  // not replaced, which the single byte 'p' shows.
  put_master(present, {'p'});
  store(make_pin(3, false));  // not on the service: nothing to download

  EXPECT_EQ(run(Job{job::DownloadMaster{jobs::PinCollection{jobs::PinCollection::Pins{{1, 2, 3}}},
                                        false}}),
            kMastersDone);
  EXPECT_EQ(read_file(master_of(remote)), jpeg_);
  EXPECT_EQ(read_file(master_of(present)), tuvel_test::media::Data{'p'});
  for (std::int64_t id : {1, 2}) {
    EXPECT_EQ(pin(id)->file_location, FileLocation::Library);
    EXPECT_TRUE(pin(id)->status.contains(PinFlags::FETCH));
  }
  EXPECT_EQ(pin(3)->file_location, FileLocation::Local);
  // One report at the start and one for each listed pin. Pin 3 counts as well, though there is
  // nothing to download for it, so the total is 3.
  auto reports = progress(4);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports.front(), (std::pair<std::int32_t, std::int32_t>{3, 0}));
  // Only the first report has a fixed place; sorting keeps the check free of the order in which
  // the pins finish.
  std::ranges::sort(reports);
  EXPECT_EQ(reports,
            (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 0}, {3, 1}, {3, 2}, {3, 3}}));
  EXPECT_EQ(queued(), std::vector<std::string>{R"(memory {"type":"process_logs"})"});

  EXPECT_EQ(run(Job{job::DownloadMaster{jobs::PinCollection{jobs::PinCollection::Pins{}}, false}}),
            kMastersDone);
}

TEST_F(MasterJobs, DownloadingABoardPagesItsPinsAndReportsTheEndItself) {
  const std::int64_t board = add_board("b", true);
  for (std::int64_t id = 1; id <= 45; ++id) {
    models::Pin p = make_pin(id, true);
    p.board_id = board;
    store(p);
    serve(*p.file_key, text(jpeg_));
  }
  // The host has no route for this pin, and a request for it would raise the count of 45 checked
  // below.
  store(make_pin(46, true));  // in no board
  EXPECT_EQ(
      run(Job{job::DownloadMaster{jobs::PinCollection{jobs::PinCollection::Board{board}}, false}}),
      kMastersDone);
  EXPECT_EQ(host_.requests().size(), 45u);
  // 47 is one report at the start, one for each of the 45 pins and a last one from the job itself.
  const auto reports = progress(47);
  ASSERT_EQ(reports.size(), 47u);
  EXPECT_EQ(reports.front(), (std::pair<std::int32_t, std::int32_t>{45, 0}));
  EXPECT_EQ(reports.back(), (std::pair<std::int32_t, std::int32_t>{45, 45}));
  // The pin that reaches the count reports one more as its total.
  EXPECT_EQ(std::ranges::count(reports, std::pair<std::int32_t, std::int32_t>{46, 45}), 1);
}

TEST_F(MasterJobs, ADownloadWithProgressThatBreaksOffLeavesNothing) {
  // The picture has to be longer than 200 bytes, since the progress check below expects exactly
  // that many.
  host_.route("GET", "/key1", [&](auto&) { return cut_off(text(jpeg_).substr(0, 200)); });
  const models::Pin p = store(make_pin(1, true));
  // The last argument asks for progress within each file. The job ends as done although its only
  // download breaks off.
  EXPECT_EQ(
      run(Job{job::DownloadMaster{jobs::PinCollection{jobs::PinCollection::Pins{{1}}}, true}}),
      kMastersDone);
  EXPECT_FALSE(fs::exists(master_of(p)));
  EXPECT_TRUE(names(master_of(p).parent_path()).empty());
  EXPECT_EQ(pin(1)->file_location, FileLocation::Remote);
  bool announced = false;
  for (const auto& e : events(3)) {
    if (const auto* f = std::get_if<event_loop::Event::MasterFetchProgress>(&e.value)) {
      // 200 is the number of bytes that arrived, 100000 the length promised in the reply's header.
      announced = announced || (f->pin_id == 1 && f->done == 200 && f->total == 100000);
    }
  }
  EXPECT_TRUE(announced);
}

TEST_F(MasterJobs, RepairBringsRowsInLineWithTheFiles) {
  // Nothing is stored yet, so the listed pin does not exist, and the repair passes over it.
  EXPECT_EQ(run(Job{job::RepairMaster{jobs::PinCollection{jobs::PinCollection::Pins{{1}}}}}),
            kMastersDone);

  const std::string key(40, 'a');
  models::Pin renamed = make_pin(1, true);  // its master lies under the name before the renaming
  renamed.file_location = FileLocation::Library;
  renamed.file_name = "1234567890-" + key + "-abcde.jpg";
  // Never stored; it only serves to work out the path where the file lies before the repair. The
  // old name is the 40 letters alone, the new one has them between a number and a suffix.
  models::Pin older = renamed;
  older.file_name = key;
  models::Pin missing = make_pin(2, true);
  missing.file_location = FileLocation::Library;
  models::Pin missing_local = make_pin(3, false);
  missing_local.file_location = FileLocation::Library;
  missing_local.is_local = 1;
  models::Pin remote = make_pin(4, true);  // a stale file at its path
  // The row says the picture is on the service, so on its own the file at its path would be stale
  // like pin 4's. It must stay because pin 6 claims the same path as its master.
  models::Pin shared = make_pin(5, true);  // its path holds pin 6's master
  models::Pin owner = make_pin(6, false);
  owner.file_location = FileLocation::Library;
  owner.file_name = shared.file_name;
  // The name alone is not enough: both pins need the same creation time to get the same master
  // path.
  owner.created_at = shared.created_at;
  for (const auto& p : {renamed, missing, missing_local, remote, shared, owner}) store(p);
  put_master(older, jpeg_);
  put_master(remote, jpeg_);
  put_master(owner, jpeg_);

  EXPECT_EQ(run(Job{job::RepairMaster{jobs::PinCollection{jobs::PinCollection::All{}}}}),
            kMastersDone);
  // Read at the new name's path, so the repair has moved the file and not just accepted the old
  // one.
  EXPECT_EQ(read_file(master_of(renamed)), jpeg_);
  EXPECT_EQ(pin(1)->file_location, FileLocation::Library);
  // Without a file the row falls back to the copy on the service. Pin 3 is marked local and keeps
  // its location, though its file is missing too.
  EXPECT_EQ(pin(2)->file_location, FileLocation::Remote);
  EXPECT_EQ(pin(3)->file_location, FileLocation::Library);
  EXPECT_FALSE(fs::exists(master_of(remote)));
  EXPECT_EQ(read_file(master_of(owner)), jpeg_);
}

TEST_F(MasterJobs, ClearingKeepsMastersWithoutACopyOnTheService) {
  const std::int64_t kept = add_board("kept", true);
  // The two flags tell whether the file is gone after the run at level 0 and after the one at
  // level 1. The runs follow each other on the same files, so what is cleared at 0 has to be
  // marked as cleared at 1 too.
  struct Case {
    models::Pin pin;
    bool cleared_at_0;
    bool cleared_at_1;
  };
  std::vector<Case> cases;
  const auto library_pin = [&](std::int64_t id, bool remote) {
    models::Pin p = make_pin(id, remote);
    p.file_location = FileLocation::Library;
    return p;
  };
  cases.push_back({library_pin(1, true), true, true});
  // A board that fetches masters protects its pins at level 0 only; level 1 clears them as well.
  models::Pin in_kept = library_pin(2, true);
  in_kept.board_id = kept;
  cases.push_back({in_kept, false, true});
  models::Pin local_only = library_pin(3, true);
  local_only.is_local = 1;
  cases.push_back({local_only, false, false});
  cases.push_back({library_pin(4, false), false, false});  // never uploaded: the only copy
  // A file lies at its path, but the row does not say Library, so clearing leaves it alone.
  // Removing such stale files is left to the repair job.
  models::Pin remote = make_pin(5, true);
  cases.push_back({remote, false, false});
  for (const Case& c : cases) {
    store(c.pin);
    put_master(c.pin, jpeg_);
  }
  for (std::uint64_t level : {0, 1}) {
    EXPECT_EQ(run(Job{job::ClearMasters{level}}), kMastersDone);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.pin.id);
      const bool cleared = level == 0 ? c.cleared_at_0 : c.cleared_at_1;
      EXPECT_EQ(fs::exists(master_of(c.pin)), !cleared);
      if (cleared) {
        EXPECT_EQ(pin(c.pin.id)->file_location, FileLocation::Remote);
      }
    }
  }
  {
    // While someone else holds the masters lock the job is put off and does not fail. The block
    // releases the lock, and the same job then runs to its end.
    auto held = jobs::masters::try_lock_masters();
    ASSERT_TRUE(held);
    EXPECT_EQ(run(Job{job::ClearMasters{1}}), (JobOutcome{JobOutcome::Deferred{}}));
  }
  EXPECT_EQ(run(Job{job::ClearMasters{1}}), kMastersDone);
}

TEST_F(MasterJobs, CleaningClimbsToTheMastersFolderAndNoFurther) {
  const models::Pin p = make_pin(1, false);
  const fs::path time_folder = master_of(p).parent_path();
  fs::create_directories(time_folder);
  // The time folder and the empty folders above it go, but the masters folder stays even though it
  // is empty itself.
  EXPECT_EQ(run(Job{job::CleanMasterFolder{time_folder.string()}}), kMastersDone);
  EXPECT_TRUE(fs::is_directory(root()));
  EXPECT_TRUE(fs::is_empty(root()));

  // This folder is empty too, so only its place outside the masters folder keeps it from being
  // removed.
  const fs::path outside = dir_ / "elsewhere" / "empty";
  fs::create_directories(outside);
  EXPECT_EQ(run(Job{job::CleanMasterFolder{outside.string()}}), kMastersDone);
  EXPECT_TRUE(fs::is_directory(outside));
}

class MasterFolderMove : public MastersFixture {
 protected:
  fs::path new_root() const { return dir_ / "new" / "nuvolk" / "masters"; }
  // The source is the root in use at the time of the call, so after a successful move a second one
  // would start from the new folder.
  JobResult move(const fs::path& to) {
    return run(Job{job::ChangeMasterDir{root().string(), to.string()}});
  }
};

TEST_F(MasterFolderMove, MovesEveryFileAndSwitchesTheRoot) {
  // Kept as a copy, because root() gives the new folder once the move is done.
  const fs::path old_root = root();
  std::vector<models::Pin> pins;
  for (std::int64_t id = 1; id <= 5; ++id) {
    pins.push_back(store(make_pin(id, false)));
    put_master(pins.back(), jpeg_);
  }
  EXPECT_EQ(move(new_root()), kMastersDone);
  EXPECT_EQ(root(), new_root());
  EXPECT_FALSE(fs::exists(old_root));
  // master_of() builds on the current root, so these reads come from the new folder.
  for (const auto& p : pins) EXPECT_EQ(read_file(master_of(p)), jpeg_);
  const auto reports = progress(6);
  EXPECT_EQ(reports.back(), (std::pair<std::int32_t, std::int32_t>{5, 5}));
}

TEST_F(MasterFolderMove, NothingToMoveStillSwitchesTheRoot) {
  // Source and target are the same folder: the job ends as done without anything to move.
  EXPECT_EQ(run(Job{job::ChangeMasterDir{root().string(), root().string()}}), kMastersDone);
  EXPECT_EQ(move(new_root()), kMastersDone);  // no masters yet
  EXPECT_EQ(root(), new_root());
}

TEST_F(MasterFolderMove, IntoASubFolderOfItselfIsRefused) {
  const models::Pin p = store(make_pin(1, false));
  put_master(p, jpeg_);
  const fs::path old_root = root();
  // The refusal does not show in the result, which is done as for a real move; only the unchanged
  // root and the file still in place tell.
  EXPECT_EQ(move(old_root / "sub" / "nuvolk" / "masters"), kMastersDone);
  EXPECT_EQ(root(), old_root);
  EXPECT_EQ(read_file(master_of(p)), jpeg_);
  EXPECT_FALSE(fs::exists(old_root / "sub"));
}

// The root switches only once every file has its place: a file that cannot be placed stops the
// move with the old folder whole and still in use.
TEST_F(MasterFolderMove, AFileThatCannotMoveKeepsTheOldRoot) {
  const fs::path old_root = root();
  const models::Pin a = store(make_pin(1, false));
  const models::Pin b = store(make_pin(2, false));
  put_master(a, jpeg_);
  put_master(b, jpeg_);
  // The inner folder makes the one at the file's path non-empty, so it cannot simply be replaced
  // by the file.
  fs::create_directories(new_root() / b.master_path() / "blocked");  // a folder in its place
  EXPECT_EQ(move(new_root()).error().kind(), error::Kind::IoError);
  EXPECT_EQ(root(), old_root);
  // Pin 1's own target was free, yet its file must still be readable under the old root, since the
  // move as a whole did not succeed.
  EXPECT_EQ(read_file(master_of(a)), jpeg_);
  EXPECT_EQ(read_file(master_of(b)), jpeg_);
}

}  // namespace
}  // namespace tuvel_library
