// The file-hash store and its jobs: content keys of files (read to their end), the rows of pins,
// the duplicates announced.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <span>
#include <string>

#include "library/media/file_hasher/file_hasher.h"
#include "library/media/masters_fixture.h"
#include "library/util/digest.h"

namespace tuvel_library {
namespace {

namespace fs = std::filesystem;
using file_hasher::FileHasher;
using file_hasher::Hash;
using testing::MastersFixture;

// Checks how files are turned into content keys, how the hash store keeps one row per pin, and how
// the jobs keep those rows up to date. A key is the SHA-1 of the content followed by its length in
// hexadecimal; pins with the same key are duplicates. Inserting a changed row returns the rows
// that share its key, and the update job announces them once there is more than one. The jobs and
// hasher() work on the same store, so a test can run a job and read its rows back directly.
std::string expected_key(const std::string& content, const char* length_hex) {
  return util::sha1_hex(content) + length_hex;
}

class FileHasherTest : public MastersFixture {
 protected:
  const FileHasher& hasher() { return context_->file_hasher(); }
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / name;
    tuvel_test::media::write_file(p, tuvel_test::media::Data(content.begin(), content.end()));
    return p;
  }
};

TEST_F(FileHasherTest, TheContentKeyIsTheDigestAndTheLengthInHexadecimal) {
  const std::string block(4096, 'x');
  const struct {
    std::string content;
    // Written by hand so that the formatting under test is not repeated in the test: 4096 is 1000
    // in hexadecimal and 70000 is 11170 (65536 + 4096 + 368), without prefix or padding.
    const char* length;
  } cases[] = {{"", "0"}, {"abc", "3"}, {block, "1000"}, {std::string(70000, 'y'), "11170"}};
  for (const auto& c : cases) {
    EXPECT_EQ(file_hasher::content_key(write("f", c.content)), expected_key(c.content, c.length));
  }
  EXPECT_EQ(file_hasher::content_key(dir_ / "missing").error().kind(), error::Kind::IoError);
}

// Holds the process's file-size limit for the scope of a test, so that a copy that would never
// end fails (EFBIG) instead of filling the disk.
class HasherFileSizeCap {
 public:
  // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
  // process; once ignored, a write past the limit fails with EFBIG. Only the soft limit is
  // lowered, so the destructor can raise it again without privileges.
  explicit HasherFileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = saved_;
    cap.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  // Undone in reverse: the limit goes back first, so that the low limit never meets the default
  // signal action.
  ~HasherFileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// Only a regular file is read: a device that never ends, a FIFO no one writes to, a socket or a
// folder is refused at once, whatever its name says, and nothing is copied from it. A regular
// file's first bytes are looked at before the copy is made: a refusal there copies nothing.
TEST_F(FileHasherTest, OnlyRegularFilesAreReadAndARefusedStartCopiesNothing) {
  // 64 << 20 is 67108864 bytes, far above what the regular files below need, so only a runaway
  // copy reaches it.
  const HasherFileSizeCap cap(std::uint64_t{64} << 20);
  const fs::path fifo = dir_ / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir_ / "zero.jpg";
  // A symbolic link to the device, so the check has to judge what the path leads to and not the
  // link itself.
  fs::create_symlink("/dev/zero", zero);
  const fs::path socket_path = dir_ / "s.png";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a small fixed array and strcpy does not check its size. The strict comparison
  // leaves room for the terminating zero, and a long temporary folder stops the test here.
  ASSERT_LT(socket_path.string().size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, socket_path.c_str());
  // Binding is what creates the socket's entry in the file system; until then the path does not
  // exist.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  const fs::path copy = dir_ / "out" / "copy";
  for (const fs::path& special : {fifo, zero, socket_path, dir_ / "out"}) {
    SCOPED_TRACE(special.string());
    // This folder is the last of the special paths and also the parent of the copy. Making it
    // before each read means that a missing copy proves the refusal, not a folder that could not
    // be written to.
    fs::create_directories(dir_ / "out");
    auto read = file_hasher::read_file(special, {.head_limit = 16, .copy_to = &copy});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().why, file_hasher::ReadError::Why::NotRegular);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(file_hasher::content_key(special));
  }
  ::close(sock);

  const fs::path text = write("notes.jpg", "not a picture at all");
  const std::string seen_bytes = "GIF89a and the rest of it";
  const fs::path picture = write("p.gif", seen_bytes);
  // Filled by the check through its reference capture, so it shows exactly which bytes were
  // offered before the decision.
  std::string seen;
  const auto check =
      [&seen](std::span<const std::uint8_t> head) -> std::expected<void, error::Error> {
    seen.assign(head.begin(), head.end());
    if (!seen.starts_with("GIF")) return std::unexpected(error::Error::unknown("no picture"));
    return {};
  };
  // The two limits are separate: the check gets the first 6 bytes, while up to 1000 are handed
  // back as the head. The copy's path is held by pointer, so it has to outlive these options.
  const file_hasher::ReadOptions options{
      .head_limit = 1000, .copy_to = &copy, .check_bytes = 6, .check_head = check};
  auto refused = file_hasher::read_file(text, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().why, file_hasher::ReadError::Why::Refused);
  EXPECT_EQ(seen, "not a ");
  EXPECT_FALSE(fs::exists(copy));
  auto read = file_hasher::read_file(picture, options);
  ASSERT_TRUE(read);
  EXPECT_EQ(seen, "GIF89a");
  // The file is 25 bytes long, under the limit of 1000, so the returned head is the whole of it.
  EXPECT_EQ(std::string(read->head.begin(), read->head.end()), seen_bytes);
  // The bytes looked at by the check must still go into the digest and the copy; if they were
  // dropped, this key and the comparison of the two files would differ.
  EXPECT_EQ(read->key, *file_hasher::content_key(picture));
  EXPECT_EQ(tuvel_test::media::read_file(copy), tuvel_test::media::read_file(picture));
}

TEST_F(FileHasherTest, RowsAreStoredOncePerChangeAndFoundByContent) {
  // The content is ten bytes long, hence the length digit a.
  const std::string key = expected_key("same bytes", "a");
  EXPECT_EQ(hasher().insert(Hash{1, key, std::nullopt}), (std::vector<Hash>{{1, key, {}}}));
  // Unchanged: nothing written, nothing reported.
  EXPECT_EQ(hasher().insert(Hash{1, key, std::nullopt}), std::vector<Hash>{});
  auto both = hasher().insert(Hash{2, key, std::string("")});
  ASSERT_TRUE(both);
  // The order of the returned rows is not part of what is tested, so they are sorted by id before
  // the comparison.
  std::ranges::sort(*both, {}, &Hash::id);
  EXPECT_EQ(*both, (std::vector<Hash>{{1, key, {}}, {2, key, std::string("")}}));
  // Without a content key the row is stored and nothing is reported.
  EXPECT_EQ(hasher().insert(Hash{3, std::nullopt, std::nullopt}), std::vector<Hash>{});

  // Detection hashes the file afresh and looks up the key. Rows 1 and 2 match; row 3 has no
  // content key and stays out.
  auto found = hasher().detect(write("copy.jpg", "same bytes"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 2u);
  // The result is the number of rows removed, so deleting an absent row gives 0 and is no error.
  EXPECT_EQ(hasher().delete_hash(2), 1u);
  EXPECT_EQ(hasher().delete_hash(2), 0u);
  EXPECT_EQ(hasher().detect(dir_ / "copy.jpg")->size(), 1u);

  const Hash batch[] = {{7, std::string("k7"), {}}, {8, std::string("k7"), {}}};
  ASSERT_TRUE(hasher().batch_insert(batch));
  EXPECT_EQ(hasher().get_hash_by_sha1("k7")->size(), 2u);
}

TEST_F(FileHasherTest, OpeningMakesTheTableOnlyInANewFile) {
  auto memory = FileHasher::open(":memory:");
  ASSERT_TRUE(memory);
  EXPECT_TRUE(memory->insert(Hash{1, std::string("k"), {}}));
  // The fixture's file exists: opening it again does not make its index a second time.
  EXPECT_TRUE(FileHasher::open((dir_ / "database/hash.db").string()));
  // An existing file that is not a store is not made into one: its statements fail.
  const fs::path foreign = write("foreign.db", "");
  auto opened = FileHasher::open(foreign.string());
  // Opening succeeds even here, so success does not prove that the file holds the table; that
  // shows at the first statement.
  ASSERT_TRUE(opened);
  auto r = opened->insert(Hash{1, std::string("k"), {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::Kind::Sqlite);
}

TEST_F(FileHasherTest, APinsContentKeyIsItsFileKeyUpToTheFirstDash) {
  const struct {
    std::optional<std::string> file_key;
    // What is left of the file key: abc-def-g is cut at its first dash to abc, a key without a
    // dash is taken whole, and a pin without a key gives a row without one.
    std::optional<std::string> sha1;
  } cases[] = {{"abc-def-g", "abc"}, {"abc", "abc"}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    models::Pin p = make_pin(9, false);
    p.file_key = c.file_key;
    p.img_hash = "";
    EXPECT_EQ(file_hasher::pin_hash(p), (Hash{9, c.sha1, std::string("")}));
  }
}

TEST_F(FileHasherTest, UpdatingAPinsRowAnnouncesItsDuplicatesOnce) {
  for (std::int64_t id : {21, 22, 23}) {
    models::Pin p = make_pin(id, true);
    // The part after the dash differs for each pin, so they are duplicates only because the key is
    // cut there.
    p.file_key = "abc-" + std::to_string(id);
    store(p);
  }
  using jobs::Job;
  namespace job = jobs::job;
  const jobs::JobOutcome done{jobs::JobOutcome::Done{}};
  EXPECT_EQ(run(Job{job::FileHashUpdate{21}}), done);
  EXPECT_EQ(run(Job{job::FileHashUpdate{22}}), done);
  EXPECT_EQ(run(Job{job::FileHashUpdate{22}}), done);  // unchanged: announced once
  EXPECT_EQ(run(Job{job::FileHashUpdate{23}}), done);
  EXPECT_EQ(run(Job{job::FileHashUpdate{99}}), done);  // no such pin
  std::vector<std::vector<std::int64_t>> announced;
  for (const auto& e : events(2)) {
    if (const auto* d = std::get_if<event_loop::Event::PinDuplicated>(&e.value)) {
      std::vector<std::int64_t> ids = d->ids;
      std::ranges::sort(ids);
      announced.push_back(ids);
    }
  }
  // Pin 21 is alone with its key and announces nothing. Pin 22 brings {21, 22}, its repeat changes
  // no row, and pin 23 brings all three.
  EXPECT_EQ(announced, (std::vector<std::vector<std::int64_t>>{{21, 22}, {21, 22, 23}}));

  EXPECT_EQ(run(Job{job::FileHashDelete{23}}), done);
  EXPECT_EQ(run(Job{job::FileHashDelete{23}}), done);
  EXPECT_EQ(hasher().get_hash_by_sha1("abc")->size(), 2u);
  // Removes the pin behind the store's back, so its row remains. The rebuild brings back the row
  // of 23 from its pin and does not clear that of 21, which makes three again.
  exec("DELETE FROM pins WHERE id = 21");
  EXPECT_EQ(run(Job{job::FileHashRebuild{}}), done);
  EXPECT_EQ(hasher().get_hash_by_sha1("abc")->size(), 3u);  // rows of gone pins stay
}

TEST_F(FileHasherTest, RebuildingWritesTheRowOfEveryPinPageByPage) {
  std::vector<models::Pin> pins;
  for (std::int64_t id = 1; id <= 250; ++id) {
    models::Pin p = make_pin(id, id % 2 == 0);
    // Seven keys are shared by 250 pins, so the sum over the keys shows that no pin was left out,
    // and a single key shows that the rows are spread as expected.
    p.file_key = "k" + std::to_string(id % 7) + "-x";
    pins.push_back(p);
  }
  ASSERT_TRUE(db().insert_pins(pins));
  EXPECT_EQ(run(jobs::Job{jobs::job::FileHashRebuild{}}),
            (jobs::JobOutcome{jobs::JobOutcome::Done{}}));
  std::size_t rows = 0;
  for (int k = 0; k < 7; ++k) rows += hasher().get_hash_by_sha1("k" + std::to_string(k))->size();
  EXPECT_EQ(rows, 250u);
  // (248 - 3) / 7 + 1 = 36.
  EXPECT_EQ(hasher().get_hash_by_sha1("k3")->size(), 36u);  // 3, 10, ..., 248
}

TEST_F(FileHasherTest, TheImageHashIsStoredWithItsFlag) {
  models::Pin p = store(make_pin(31, false));
  using jobs::Job;
  namespace job = jobs::job;
  // The pin exists but its picture does not, and this job then fails, unlike an update for an
  // unknown pin, which ends as done.
  EXPECT_FALSE(run(Job{job::CalcImageHash{31}}));  // no master file
  put_master(p, jpeg_);
  EXPECT_EQ(run(Job{job::CalcImageHash{31}}), (jobs::JobOutcome{jobs::JobOutcome::Done{}}));
  // Read again from the database, because p is still the copy from before the job ran.
  EXPECT_TRUE(pin(31)->status.contains(models::PinFlags::HASH));
  EXPECT_EQ(pin(31)->img_hash, std::string(""));
}

}  // namespace
}  // namespace tuvel_library
