// Pin import on real folders: local files and web images become pins with their masters, refused
// inputs end suspended with their reason and leave no master behind, and an import of files and
// folders becomes its requests.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text/utf8.h"
#include "library/media/file_hasher/file_hasher.h"
#include "library/media/img/util.h"
#include "library/media/import/expand_paths.h"
#include "library/media/masters_fixture.h"

namespace tuvel_library {
namespace {

namespace fs = std::filesystem;
namespace job = jobs::job;
using jobs::Job;
using jobs::JobError;
using jobs::JobOutcome;
using models::CreatePinData;
using testing::MastersFixture;
using tuvel_test::media::Data;
using tuvel_test::net::Reply;

const JobOutcome kImportDone{JobOutcome::Done{}};

class Import : public MastersFixture {
 protected:
  fs::path file(const std::string& name, const Data& bytes) {
    const fs::path p = dir_ / "in" / name;
    fs::create_directories(p.parent_path());
    tuvel_test::media::write_file(p, bytes);
    return p;
  }
  jobs::JobResult import(CreatePinData data) { return run(Job{job::CreatePin{std::move(data)}}); }
  jobs::JobResult import(const std::string& path) {
    return import(CreatePinData::from_path(path, std::nullopt));
  }
  // The newest pin.
  std::optional<models::Pin> last() {
    auto pins = db().get_pins(1, std::nullopt, true);
    if (!pins || pins->empty()) return std::nullopt;
    return pins->front();
  }
  // Every file below the masters folder.
  std::vector<fs::path> masters() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) out.push_back(it->path());
    }
    return out;
  }
};

TEST_F(Import, ALocalFileBecomesAPinWithItsMaster) {
  const std::int64_t board = add_board("b", false);
  exec("UPDATE boards SET remote_id = 55, is_private = 3 WHERE id = " + std::to_string(board));
  CreatePinData data = CreatePinData::from_path(file("cat.png", tuvel_test::media::png_bytes(
                                                                    tuvel_test::media::test_picture(30, 20)))
                                                    .string(),
                                                board);
  data.tags = std::vector<std::string>{"a", "b"};
  data.url = "http://example.com/page";
  EXPECT_EQ(import(data), kImportDone);
  const models::Pin p = *last();
  EXPECT_EQ(p.file_name, std::to_string(p.id) + "-cat.png");
  EXPECT_EQ(p.raw_text, std::string("cat"));  // the file name as description
  EXPECT_EQ(p.tags, std::string("a|b"));
  EXPECT_EQ(p.link, data.url);
  EXPECT_EQ(p.img_type, "image/png");
  EXPECT_EQ(std::pair(p.img_width, p.img_height), std::pair(30, 20));
  EXPECT_EQ(p.board_id, board);
  EXPECT_EQ(p.remote_board_id, 55);
  EXPECT_EQ(p.is_private, 1);
  EXPECT_EQ(p.file_location, models::FileLocation::Library);
  // The thumbnail is made from the import's own decode, and marked.
  EXPECT_EQ(p.status, models::PinFlags::FETCH | models::PinFlags::THUMB);
  const auto thumb = context_->thumb_store().read_thumb(p.id);
  ASSERT_TRUE(thumb && *thumb);
  EXPECT_EQ((*thumb)->content_type, "image/png");
  const auto made = img::util::decode_bytes((*thumb)->data);
  ASSERT_TRUE(made);
  EXPECT_EQ(std::pair(made->width, made->height), std::pair(30u, 20u));
  EXPECT_EQ(tuvel_test::media::read_file(master_of(p)), tuvel_test::media::read_file(data.path));
  EXPECT_EQ(p.file_length, static_cast<std::int32_t>(fs::file_size(data.path)));
  // The change log, and the palette the thumbnail job would have asked for after the thumbnail.
  EXPECT_EQ(queued(), (std::vector<std::string>{R"(memory {"type":"process_logs"})",
                                                R"({"pin_id":")" + std::to_string(p.id) +
                                                    R"(","type":"extract_color_palette"} p5)"}));
}

TEST_F(Import, TheRequestsDetailsWinOverWhatTheFileSays) {
  CreatePinData data = CreatePinData::from_path(file("dog.jpg", jpeg_).string(), 999'999);
  data.text = "given";
  data.tags = std::vector<std::string>{};
  data.width = 0;  // not recorded: both are measured
  data.height = 600;
  EXPECT_EQ(import(data), kImportDone);
  models::Pin p = *last();
  EXPECT_EQ(p.raw_text, std::string("given"));
  EXPECT_EQ(p.tags, std::nullopt);
  EXPECT_EQ(std::pair(p.img_width, p.img_height), std::pair(40, 30));
  EXPECT_EQ(p.board_id, std::nullopt);  // no such board
  data.width = 7;
  data.height = 9;
  data.force = true;  // the same file once more
  EXPECT_EQ(import(data), kImportDone);
  EXPECT_EQ(std::pair(last()->img_width, last()->img_height), std::pair(7, 9));
}

TEST_F(Import, ANameAtTheFileSystemsLimitIsStoredShortenedWithItsExtension) {
  std::string stem = "a";
  for (int i = 0; i < 81; ++i) stem += "猫";
  const std::string name = stem + ".jpeg";  // 249 bytes
  const fs::path source = file(name, jpeg_);
  ASSERT_EQ(import(source.string()), kImportDone);
  const models::Pin p = *last();
  const std::string id_prefix = std::to_string(p.id) + "-";
  ASSERT_TRUE(p.file_name.starts_with(id_prefix)) << p.file_name;
  const std::string stored = p.file_name.substr(id_prefix.size());
  // As long as the limit lets it be, cut between two characters.
  EXPECT_LE(p.file_name.size(), 255u);
  EXPECT_GT(p.file_name.size(), 252u);
  EXPECT_TRUE(tuvel_base::is_valid_utf8(p.file_name)) << p.file_name;
  EXPECT_TRUE(stored.ends_with(".jpeg")) << stored;
  EXPECT_TRUE(stem.starts_with(stored.substr(0, stored.size() - 5))) << stored;
  EXPECT_EQ(p.raw_text, stem);  // the description keeps the whole name
  EXPECT_EQ(tuvel_test::media::read_file(master_of(p)), jpeg_);
  // A second copy gets its own name.
  CreatePinData again = CreatePinData::from_path(source.string(), std::nullopt);
  again.force = true;
  EXPECT_EQ(import(again), kImportDone);
  EXPECT_NE(last()->file_name, p.file_name);
  EXPECT_EQ(tuvel_test::media::read_file(master_of(*last())), jpeg_);
}

TEST_F(Import, RefusedFilesEndSuspendedAndTheirCopiesAreDeleted) {
  const fs::path known = file("known.jpg", jpeg_);
  models::Pin holder = make_pin(5, true);
  holder.file_key = *file_hasher::content_key(known) + "-xyz";
  store(holder);
  ASSERT_TRUE(context_->file_hasher().insert(file_hasher::pin_hash(holder)));
  const fs::path text_file = file("notes.jpg", Data{'h', 'e', 'l', 'l', 'o'});
  Data broken = jpeg_;
  broken.resize(40);  // the signature survives, the header does not

  EXPECT_EQ(import(known.string()),
            (JobOutcome{JobOutcome::Suspended{{JobError::PinDuplicated{{5}}}}}));
  const auto format = import(text_file.string());
  ASSERT_TRUE(format);
  const auto* refused = std::get_if<JobOutcome::Suspended>(&format->value);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(std::get<JobError::ImageFormat>(refused->error.value).path, text_file.string());
  EXPECT_EQ(masters().size(), 1u);  // the duplicate's copy: the text was never copied
  EXPECT_TRUE(std::holds_alternative<JobOutcome::Suspended>(
      import(file("broken.jpg", broken).string())->value));
  const std::string missing = (dir_ / "in" / "gone.jpg").string();
  const std::string capitals = "HTTP://127.0.0.1/a.jpg";
  for (const std::string& path : {missing, capitals, std::string("ftp://host/a.jpg"),
                                  (dir_ / "in").string()}) {
    EXPECT_EQ(import(path), (JobOutcome{JobOutcome::Suspended{{JobError::FileNotExists{path}}}}));
  }
  // A file whose first bytes are no picture is never copied; each refused copy is handed to the
  // deletion job, which removes it.
  const auto asked = queued();
  ASSERT_EQ(asked.size(), 2u);
  for (const fs::path& master : masters()) {
    EXPECT_EQ(run(Job{job::DeleteFile{master.string()}}), kImportDone);
  }
  EXPECT_TRUE(masters().empty());
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "1");

  // Forced, the same content becomes one more pin.
  CreatePinData forced = CreatePinData::from_path(known.string(), std::nullopt);
  forced.force = true;
  EXPECT_EQ(import(forced), kImportDone);
}

// Pictures whose header is sound and whose data is not: each is refused as no picture before a
// pin is made, and its copy is handed to the deletion job.
TEST_F(Import, APictureThatCannotBeDecodedIsRefusedAndBecomesNoPin) {
  using namespace tuvel_test::media;
  // A GIF's pixel data starts after its header, its four-colour table, the frame's descriptor
  // and its code size.
  constexpr std::size_t kGifData = 13 + 12 + 10 + 1;
  const Data gif = gif_bytes(40, 40);
  ASSERT_EQ(gif[kGifData - 11], 0x2C);  // the frame's descriptor
  Data gif_ends_early(gif.begin(), gif.begin() + kGifData);
  // One block of 3-bit codes: the clear code (4), then the end code (5) before any pixel.
  gif_ends_early.insert(gif_ends_early.end(), {0x01, 4 | (5 << 3), 0x00, 0x3B});
  Data gif_cut(gif.begin(), gif.begin() + kGifData + 12);
  Data bmp_cut = bmp_bytes(test_picture(20, 10));
  bmp_cut.resize(bmp_cut.size() / 2);
  Data png_damaged = png_bytes(test_picture(20, 10));
  const std::string idat = "IDAT";
  const auto at = std::search(png_damaged.begin(), png_damaged.end(), idat.begin(), idat.end());
  ASSERT_NE(at, png_damaged.end());
  at[8] ^= 0xFF;  // a byte of the compressed rows: the chunk's checksum no longer holds

  const struct {
    const char* name;
    const Data& bytes;
  } cases[] = {{"early.gif", gif_ends_early},
               {"cut.gif", gif_cut},
               {"cut.bmp", bmp_cut},
               {"damaged.png", png_damaged}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = file(c.name, c.bytes);
    const auto result = import(source.string());
    ASSERT_TRUE(result);
    const auto* refused = std::get_if<JobOutcome::Suspended>(&result->value);
    ASSERT_NE(refused, nullptr);
    const auto* format = std::get_if<JobError::ImageFormat>(&refused->error.value);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->path, source.string());
    EXPECT_TRUE(format->message.starts_with("Image error: ")) << format->message;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "0");
  const auto asked = queued();
  EXPECT_EQ(asked.size(), std::size(cases));
  for (const std::string& job : asked) EXPECT_NE(job.find("delete_file"), std::string::npos) << job;
}

// The frames of an animated picture are counted; a still picture has one.
TEST_F(Import, APinRecordsTheFramesOfItsPicture) {
  using namespace tuvel_test::media;
  const struct {
    const char* name;
    Data bytes;
    std::int32_t frames;
  } cases[] = {{"still.gif", gif_bytes(30, 20), 1},
               {"three.gif", animated_gif_bytes(30, 20, 3), 3},
               {"photo.jpg", jpeg_, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(import(file(c.name, c.bytes).string()), kImportDone);
    EXPECT_EQ(last()->img_frames, c.frames);
  }
}

// Holds the process's file-size limit for the scope of a test, so that a copy that would never
// end fails (EFBIG) instead of filling the disk.
class ImportFileSizeCap {
 public:
  explicit ImportFileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = saved_;
    cap.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~ImportFileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// Only regular files are read: a link to a device that never ends or a FIFO no one writes to is
// refused at once as no picture, and nothing is copied.
TEST_F(Import, AnythingButARegularFileIsRefusedWithoutBeingRead) {
  const ImportFileSizeCap cap(std::uint64_t{64} << 20);
  fs::create_directories(dir_ / "in");
  const fs::path zero = dir_ / "in" / "zero.jpg";
  fs::create_symlink("/dev/zero", zero);
  const fs::path fifo = dir_ / "in" / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& special : {zero, fifo}) {
    SCOPED_TRACE(special.string());
    EXPECT_EQ(import(special.string()),
              (JobOutcome{JobOutcome::Suspended{
                  {JobError::ImageFormat{special.string(), "Image error: Not a regular file"}}}}));
  }
  EXPECT_TRUE(masters().empty());
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "0");
}

TEST_F(Import, AWebImageIsNamedAfterItsAddressAndKeptOnlyWhole) {
  serve("a/b.jpg", text(jpeg_));
  host_.route("GET", "/gone.jpg", [](auto&) { return Reply::text(404, "<html>404</html>", "text/html"); });
  host_.route("GET", "/slow.jpg", [&](auto&) {
    Reply reply;
    const std::string head = text(jpeg_).substr(0, 100);
    reply.stream = [head](tuvel_test::net::ReplyStream& out) {
      out.send("HTTP/1.1 200 OK\r\ncontent-type: image/jpeg\r\ncontent-length: 50000\r\n\r\n");
      for (int i = 0; i < 4; ++i) {
        out.send(head.substr(static_cast<std::size_t>(i) * 25, 25));
        out.wait(std::chrono::milliseconds(100));
      }
    };
    return reply;
  });

  EXPECT_EQ(import(host_.url("/a/b.jpg?size=large#top")), kImportDone);
  EXPECT_EQ(last()->file_name, std::to_string(last()->id) + "-b.jpg");
  EXPECT_EQ(last()->file_url, host_.url("/a/b.jpg?size=large#top"));
  EXPECT_EQ(tuvel_test::media::read_file(master_of(*last())), jpeg_);
  (void)queued();

  EXPECT_EQ(import(host_.url("/a/")),
            (JobOutcome{JobOutcome::Suspended{{JobError::InvalidImageUrl{host_.url("/a/")}}}}));
  const auto gone = import(host_.url("/gone.jpg"));
  const auto slow = import(host_.url("/slow.jpg"));
  for (const auto& r : {gone, slow}) {
    ASSERT_TRUE(r);
    const auto* s = std::get_if<JobOutcome::Suspended>(&r->value);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(std::holds_alternative<JobError::Download>(s->error.value)) << s->error.to_text();
  }
  EXPECT_EQ(std::get<JobError::Download>(std::get<JobOutcome::Suspended>(gone->value).error.value).reason,
            "curl error: [22] HTTP response code said error (The requested URL returned error: 404)");
  EXPECT_EQ(masters().size(), 1u);  // only the first picture
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "1");
  EXPECT_EQ(import("http://127.0.0.1:1/x y.jpg").error().kind(), error::Kind::Url);
}

TEST_F(Import, ImportingFilesAndFoldersMakesOneRequestPerImage) {
  for (const char* name : {"a.JPG", "b.Tiff", "c.jpe", "d.webp", "e.bmp", ".png", "f"}) {
    file(std::string("top/") + name, {'x'});
  }
  file("top/sub/g.gif", {'x'});
  fs::create_directories(dir_ / "in" / "top" / "x.png");  // a folder with an image's name
  const fs::path notes = file("notes.txt", {'x'});
  std::vector<std::string> titles;
  const import::NewBoard new_board = [&](const std::string& title) {
    titles.push_back(title);
    return std::optional<std::int64_t>(77);
  };
  const auto paths = [](const std::vector<CreatePinData>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
      out.push_back(r.path + (r.board_id ? " @" + std::to_string(*r.board_id) : ""));
    }
    std::ranges::sort(out);
    return out;
  };
  const std::string top = (dir_ / "in" / "top").string();
  CreatePinData own_board = CreatePinData::from_path(top, 5);
  own_board.text = "not carried over";
  const std::vector<CreatePinData> entries = {
      CreatePinData::from_path(top + "/", std::nullopt), own_board,
      CreatePinData::from_path(notes.string(), std::nullopt),
      CreatePinData::from_path("http://host/p.jpg", std::nullopt),
      CreatePinData::from_path((dir_ / "nothing").string(), std::nullopt)};

  const auto flat = import::expand_paths(entries, false, new_board).requests;
  std::vector<std::string> expected = {
      "http://host/p.jpg", notes.string(),     top + "/a.JPG @5",  top + "/a.JPG @77",
      top + "/b.Tiff @5",  top + "/b.Tiff @77", top + "/x.png @5", top + "/x.png @77"};
  std::ranges::sort(expected);
  EXPECT_EQ(paths(flat), expected);
  EXPECT_EQ(titles, std::vector<std::string>{"top"});
  for (const auto& r : flat) EXPECT_EQ(r.text, std::nullopt);

  const auto deep =
      import::expand_paths({CreatePinData::from_path(top, std::nullopt)}, true, {}).requests;
  EXPECT_EQ(paths(deep), (std::vector<std::string>{top + "/a.JPG", top + "/b.Tiff",
                                                   top + "/sub/g.gif"}));
  EXPECT_EQ(import::folder_board_title("/"), "Untitled");
}

TEST_F(Import, AFolderGivesTheImagesItCanListAndNamesWhatItCannot) {
  const fs::path top = dir_ / "in" / "top";
  file("top/a.jpg", {'x'});
  file("top/sub/b.png", {'x'});
  file("top/locked/c.gif", {'x'});
  const fs::path loop = top / "sub" / "loop";
  fs::create_directory_symlink("loop", loop);
  const fs::path locked = top / "locked";
  ::chmod(locked.c_str(), 0);
  // Whoever may read every folder (root) lists this one too.
  const bool locked_listed = ::access(locked.c_str(), R_OK | X_OK) == 0;

  // The tree, and the link and the locked folder given by themselves.
  auto expanded = import::expand_paths({CreatePinData::from_path(top.string(), std::nullopt),
                                        CreatePinData::from_path(loop.string(), std::nullopt),
                                        CreatePinData::from_path(locked.string(), std::nullopt)},
                                       true, {});
  ::chmod(locked.c_str(), 0700);
  std::vector<std::string> paths;
  for (const auto& r : expanded.requests) paths.push_back(r.path);
  std::ranges::sort(paths);
  const import::Unreadable loop_error{loop.string(),
                                      "Too many levels of symbolic links (os error 40)"};
  const import::Unreadable locked_error{locked.string(), "Permission denied (os error 13)"};
  std::vector<std::string> want_paths = {(top / "a.jpg").string(),
                                         (top / "sub" / "b.png").string()};
  std::vector<import::Unreadable> want_unreadable = {loop_error, loop_error};
  if (locked_listed) {
    want_paths.insert(want_paths.begin() + 1, 2, (locked / "c.gif").string());
  } else {
    want_unreadable.insert(want_unreadable.begin(), 2, locked_error);
  }
  EXPECT_EQ(paths, want_paths);
  // Listed in the order of the walk, which is the file system's: compared sorted.
  std::ranges::sort(expanded.unreadable, {}, &import::Unreadable::path);
  EXPECT_EQ(expanded.unreadable, want_unreadable);
}

}  // namespace
}  // namespace tuvel_library
