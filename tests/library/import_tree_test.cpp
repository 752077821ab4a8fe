// An import of a folder tree through the library's task runner: every picture with an image
// extension becomes a pin on the folder's new board, a file the library already holds is refused,
// broken files and files that are not pictures are reported, and none of them stops the rest.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "library/library.h"
#include "library/media/file_hasher/file_hasher.h"
#include "library/media/import/expand_paths.h"
#include "library/media/picture_files.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"
#include "rpc/channel_fixture.h"
#include "rpc/peer.h"

namespace tuvel_library {
namespace {

namespace fs = std::filesystem;
using tuvel_test::media::Data;

class ImportTree : public ::testing::Test {
 protected:
  std::string scalar(const std::string& sql) {
    const auto rows = library_->config().database().with_conn(
        [&](store::Connection& c) { return testing::sql_rows(c, sql); });
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "(not one value)";
  }
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void write(const fs::path& path, const Data& bytes) {
    fs::create_directories(path.parent_path());
    tuvel_test::media::write_file(path, bytes);
  }

  testing::TempDir dir_;
  tuvel_rpc::RawPeer peer_{std::make_shared<tuvel_rpc::testing::CapturedOutput>()};
  std::optional<Library> library_;
};

TEST_F(ImportTree, AFolderTreeOfTwoHundredFilesBecomesItsPins) {
  using namespace tuvel_test::media;
  const fs::path tree = dir_ / "photos";
  const char* folders[] = {"", "2019", "2019/summer", "2020/a/b"};
  int made = 0;
  for (int i = 0; i < 184; ++i) {
    const fs::path folder = tree / folders[i % 4];
    const Image picture = test_picture(16 + i % 13, 12 + i % 7);
    if (i % 3 == 0) {
      write(folder / ("p" + std::to_string(i) + ".png"), png_bytes(picture));
    } else if (i % 3 == 1) {
      write(folder / ("j" + std::to_string(i) + (i % 5 == 1 ? ".JPG" : ".jpeg")), jpeg_bytes(picture));
    } else {
      write(folder / ("g" + std::to_string(i) + ".gif"), gif_bytes(16 + i % 13, 12 + i % 7));
    }
    ++made;
  }
  for (int i = 0; i < 13; ++i) {
    write(tree / folders[i % 4] / ("w" + std::to_string(i) + ".webp"),
          webp_bytes(test_picture(20, 20, 4), false));
  }
  Data broken = jpeg_bytes(test_picture(30, 30));
  broken.resize(40);
  write(tree / "2019" / "broken.jpg", broken);
  write(tree / "2020" / "notes.png", Data{'n', 'o', 't', 'e', 's'});
  const Data known = jpeg_bytes(test_picture(50, 50));
  write(tree / "2020" / "a" / "again.jpg", known);
  write(tree / "readme.txt", Data{'x'});
  ASSERT_EQ(made + 13 + 3, 200);

  library_.emplace(Library::create(peer_.box_clone(), Preferences(dir_ / "library")));
  Context context = library_->get_context();
  // A pin the service already has with that content.
  models::Pin holder = models::Pin::empty();
  holder.file_name = "held.jpg";
  holder.remote_id = 900;
  holder.file_key = *file_hasher::content_key(tree / "2020" / "a" / "again.jpg") + "-abc";
  holder.file_bucket = "b";
  auto stored = context.db().create_pin(holder);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(context.file_hasher().insert(file_hasher::pin_hash(*stored)));

  std::optional<std::int64_t> board;
  const auto expansion = import::expand_paths(
      {models::CreatePinData::from_path(tree.string(), std::nullopt),
       models::CreatePinData::from_path((tree / "w0.webp").string(), std::nullopt)},
      true, [&](const std::string& title) -> std::optional<std::int64_t> {
        auto made_board = library_->create_board(title, std::nullopt, false, std::nullopt,
                                                 std::nullopt);
        if (!made_board) return std::nullopt;
        board = made_board->id;
        return board;
      });
  const auto& requests = expansion.requests;
  ASSERT_TRUE(board);
  ASSERT_EQ(requests.size(), 188u);  // 187 with image extensions in the tree, the WebP named alone
  for (const auto& r : requests) ASSERT_TRUE(library_->create_pin(r));

  // Done tasks go; the refused ones stay suspended once their copies are deleted.
  ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM tasks") == "3"; }))
      << scalar("SELECT COUNT(*) FROM tasks") << " tasks, "
      << scalar("SELECT COUNT(*) FROM pins") << " pins";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tasks WHERE status = 4"), "3");
  const auto reasons = library_->config().database().with_conn([&](store::Connection& c) {
    return testing::sql_rows(c, "SELECT message FROM tasks ORDER BY message");
  });
  ASSERT_EQ(reasons.size(), 3u);
  EXPECT_TRUE(reasons[0][0].starts_with(R"({"error":"image_format","path":")" +
                                        (tree / "2019" / "broken.jpg").string()))
      << reasons[0][0];
  EXPECT_TRUE(reasons[1][0].starts_with(R"({"error":"image_format","path":")" +
                                        (tree / "2020" / "notes.png").string()))
      << reasons[1][0];
  EXPECT_EQ(reasons[2][0],
            R"({"error":"pin_duplicated","pin_ids":[")" + std::to_string(stored->id) + R"("]})");

  const std::string on_board = "board_id = " + std::to_string(*board);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pins WHERE " + on_board), "184");
  EXPECT_EQ(scalar("SELECT pin_count FROM boards WHERE id = " + std::to_string(*board)), "184");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pins WHERE img_type = 'image/webp'"), "1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pins WHERE img_type = 'image/gif' AND " + on_board), "61");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pins WHERE img_width = 0 OR img_height = 0"), "1");
  // Every imported pin's master is its file, and no refused copy is left.
  std::size_t masters = 0;
  for (auto it = fs::recursive_directory_iterator(library_->master_root());
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) ++masters;
  }
  EXPECT_EQ(masters, 185u);
  auto pins = library_->config().database().get_pins(1000, std::nullopt, false);
  ASSERT_TRUE(pins);
  for (const auto& p : *pins) {
    if (!p.file_url) continue;
    EXPECT_EQ(tuvel_test::media::read_file(library_->master_root() / p.master_path()),
              tuvel_test::media::read_file(*p.file_url));
  }
}

// A folder holding, besides two pictures, a link to a device that never ends, a FIFO no one writes
// to and a text file, all named as pictures: the import ends, the pictures become pins, the rest
// are refused as no pictures, and no master is left for them.
TEST_F(ImportTree, AFolderWithDevicesAndFifosFinishesItsImport) {
  using namespace tuvel_test::media;
  // A copy that would never end fails at this size rather than filling the disk.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit cap = saved;
  cap.rlim_cur = rlim_t{64} << 20;
  ::setrlimit(RLIMIT_FSIZE, &cap);

  const fs::path folder = dir_ / "odd";
  write(folder / "a.png", png_bytes(test_picture(20, 14)));
  write(folder / "b.jpg", jpeg_bytes(test_picture(18, 12)));
  write(folder / "notes.gif", Data{'n', 'o', 't', 'e', 's'});
  fs::create_symlink("/dev/zero", folder / "zero.jpg");
  ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);

  library_.emplace(Library::create(peer_.box_clone(), Preferences(dir_ / "library")));
  const auto expansion = import::expand_paths(
      {models::CreatePinData::from_path(folder.string(), std::nullopt)}, false,
      [](const std::string&) -> std::optional<std::int64_t> { return std::nullopt; });
  ASSERT_EQ(expansion.requests.size(), 5u);
  for (const auto& r : expansion.requests) ASSERT_TRUE(library_->create_pin(r));

  // Done tasks go; the three refused ones stay suspended.
  const bool ended = eventually([&] {
    return scalar("SELECT COUNT(*) FROM tasks") == "3" &&
           scalar("SELECT COUNT(*) FROM tasks WHERE status = 4") == "3";
  });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(ended) << scalar("SELECT COUNT(*) FROM tasks") << " tasks, "
                     << scalar("SELECT COUNT(*) FROM pins") << " pins";
  EXPECT_EQ(scalar("SELECT group_concat(file_name, ' ') FROM (SELECT substr(file_name, "
                   "instr(file_name, '-') + 1) AS file_name FROM pins ORDER BY 1)"),
            "a.png b.jpg");
  const auto reasons = library_->config().database().with_conn([&](store::Connection& c) {
    return testing::sql_rows(c, "SELECT message FROM tasks ORDER BY message");
  });
  ASSERT_EQ(reasons.size(), 3u);
  for (const char* name : {"notes.gif", "pipe.png", "zero.jpg"}) {
    const std::string start = R"({"error":"image_format","path":")" + (folder / name).string();
    EXPECT_TRUE(std::ranges::any_of(reasons, [&](const auto& row) {
      return row[0].starts_with(start);
    })) << name;
  }
  std::size_t masters = 0;
  for (auto it = fs::recursive_directory_iterator(library_->master_root());
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) ++masters;
  }
  EXPECT_EQ(masters, 2u);
}

}  // namespace
}  // namespace tuvel_library
