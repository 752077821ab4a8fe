// Pin import on real folders: local files and web images become pins with their masters, refused
// inputs end suspended with their reason and leave no master behind, and an import of files and
// folders becomes its requests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text/utf8.h"
#include "library/media/file_hasher/file_hasher.h"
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

const JobOutcome kDone{JobOutcome::Done{}};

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
  EXPECT_EQ(import(data), kDone);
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
  EXPECT_EQ(p.status, models::PinFlags::FETCH);
  EXPECT_EQ(tuvel_test::media::read_file(master_of(p)), tuvel_test::media::read_file(data.path));
  EXPECT_EQ(p.file_length, static_cast<std::int32_t>(fs::file_size(data.path)));
  EXPECT_EQ(queued(), std::vector<std::string>{R"(memory {"type":"process_logs"})"});
}

TEST_F(Import, TheRequestsDetailsWinOverWhatTheFileSays) {
  CreatePinData data = CreatePinData::from_path(file("dog.jpg", jpeg_).string(), 999'999);
  data.text = "given";
  data.tags = std::vector<std::string>{};
  data.width = 0;  // not recorded: both are measured
  data.height = 600;
  EXPECT_EQ(import(data), kDone);
  models::Pin p = *last();
  EXPECT_EQ(p.raw_text, std::string("given"));
  EXPECT_EQ(p.tags, std::nullopt);
  EXPECT_EQ(std::pair(p.img_width, p.img_height), std::pair(40, 30));
  EXPECT_EQ(p.board_id, std::nullopt);  // no such board
  data.width = 7;
  data.height = 9;
  data.force = true;  // the same file once more
  EXPECT_EQ(import(data), kDone);
  EXPECT_EQ(std::pair(last()->img_width, last()->img_height), std::pair(7, 9));
}

TEST_F(Import, ANameAtTheFileSystemsLimitIsStoredShortenedWithItsExtension) {
  std::string stem = "a";
  for (int i = 0; i < 81; ++i) stem += "猫";
  const std::string name = stem + ".jpeg";  // 249 bytes
  const fs::path source = file(name, jpeg_);
  ASSERT_EQ(import(source.string()), kDone);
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
  EXPECT_EQ(import(again), kDone);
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
  EXPECT_TRUE(std::holds_alternative<JobOutcome::Suspended>(
      import(file("broken.jpg", broken).string())->value));
  const std::string missing = (dir_ / "in" / "gone.jpg").string();
  const std::string capitals = "HTTP://127.0.0.1/a.jpg";
  for (const std::string& path : {missing, capitals, std::string("ftp://host/a.jpg"),
                                  (dir_ / "in").string()}) {
    EXPECT_EQ(import(path), (JobOutcome{JobOutcome::Suspended{{JobError::FileNotExists{path}}}}));
  }
  // Each refused copy is handed to the deletion job, which removes it.
  const auto asked = queued();
  ASSERT_EQ(asked.size(), 3u);
  for (const fs::path& master : masters()) {
    EXPECT_EQ(run(Job{job::DeleteFile{master.string()}}), kDone);
  }
  EXPECT_TRUE(masters().empty());
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "1");

  // Forced, the same content becomes one more pin.
  CreatePinData forced = CreatePinData::from_path(known.string(), std::nullopt);
  forced.force = true;
  EXPECT_EQ(import(forced), kDone);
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

  EXPECT_EQ(import(host_.url("/a/b.jpg?size=large#top")), kDone);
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
