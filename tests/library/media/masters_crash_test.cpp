// A process killed with SIGKILL while it downloads masters or moves the masters folder, and the
// task run again afterwards: no file that was there is lost, and no pin points at a master that
// is missing or only partly written.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fakes/line_child.h"
#include "library/media/masters_fixture.h"

namespace tuvel_library {
namespace {

namespace fs = std::filesystem;
namespace job = jobs::job;
using jobs::Job;
using models::FileLocation;
using testing::MastersFixture;
using tuvel_test::media::Data;
using tuvel_test::media::read_file;

class MastersKilled : public MastersFixture {
 protected:
  std::int64_t stored_task(const Job& job) {
    auto id = jobs::Scheduler(db()).schedule(job.run());
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }
  tuvel_test::LineChild child(std::int64_t task) {
    return tuvel_test::LineChild(
        TUVEL_MASTERS_CHILD_BIN,
        {(dir_ / "database/tuvel.db").string(), (dir_ / "config").string(),
         (dir_ / "home").string(), std::to_string(task)},
        {{"TUVEL_IMG_HOST", "127.0.0.1:" + std::to_string(host_.port())}});
  }
  // Reads the child's progress lines until one reports `done` pins or files.
  static bool progressed_to(tuvel_test::LineChild& c, int done) {
    static const std::regex kDone(R"("done":(\d+))");
    while (true) {
      const std::string line = c.line();
      if (line.empty()) return false;
      std::smatch m;
      if (std::regex_search(line, m, kDone) && std::stoi(m[1]) >= done) return true;
    }
  }
  // Waits for the child to finish its task: "root <masters folder>".
  static std::string finished(tuvel_test::LineChild& c) {
    while (true) {
      const std::string line = c.line();
      if (line.empty() || line.starts_with("root ")) {
        EXPECT_EQ(c.wait(), 0) << c.errors();
        return line.empty() ? line : line.substr(5);
      }
    }
  }
  // The files below a folder whose names are hidden (temporary ones) or not.
  static std::size_t files(const fs::path& folder, bool hidden) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && it->path().filename().string().starts_with(".") == hidden) ++n;
    }
    return n;
  }
  static std::size_t visible_files(const fs::path& folder) { return files(folder, false); }
};

TEST_F(MastersKilled, WhileDownloadingMasters) {
  // The host's connection threads can outlive this body (the killed child leaves transfers
  // behind), so what they read is shared with them rather than borrowed.
  const auto shared_picture = std::make_shared<const std::string>(text(jpeg_));
  const std::string& picture = *shared_picture;
  const Data before = tuvel_test::media::png_bytes(tuvel_test::media::test_picture(6, 6));
  const auto slow = std::make_shared<std::atomic<bool>>(true);
  host_.fallback([shared_picture, slow](const tuvel_test::net::ReceivedRequest&) {
    tuvel_test::net::Reply reply;
    if (!*slow) {
      reply.headers = {{"content-type", "image/jpeg"}};
      reply.body = *shared_picture;
      return reply;
    }
    reply.stream = [shared_picture](tuvel_test::net::ReplyStream& out) {
      const std::string& picture = *shared_picture;
      out.send("HTTP/1.1 200 OK\r\ncontent-type: image/jpeg\r\ncontent-length: " +
               std::to_string(picture.size()) + "\r\n\r\n");
      const std::size_t step = picture.size() / 10 + 1;
      for (std::size_t at = 0; at < picture.size(); at += step) {
        if (!out.send(picture.substr(at, step)) || !out.wait(std::chrono::milliseconds(30))) return;
      }
    };
    return reply;
  });
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= 40; ++id) {
    const models::Pin p = store(make_pin(id, true));
    if (id <= 5) put_master(p, before);  // these existed before
    ids.push_back(id);
  }
  const std::int64_t task =
      stored_task(Job{job::DownloadMaster{jobs::PinCollection{jobs::PinCollection::Pins{ids}}, false}});

  const auto check = [&](bool all) {
    std::size_t library = 0;
    for (std::int64_t id : ids) {
      SCOPED_TRACE(id);
      const models::Pin p = *pin(id);
      const fs::path master = master_of(p);
      if (id <= 5) {
        EXPECT_EQ(read_file(master), before);
      } else if (fs::exists(master)) {
        EXPECT_EQ(text(read_file(master)), picture);  // whole, never a part
      }
      if (p.file_location == FileLocation::Library) {
        ++library;
        EXPECT_TRUE(fs::exists(master));
      }
    }
    if (all) {
      EXPECT_EQ(library, ids.size());
    }
    return library;
  };
  {
    tuvel_test::LineChild first = child(task);
    ASSERT_TRUE(progressed_to(first, 12)) << first.errors();
    first.kill9();
  }
  EXPECT_LT(check(false), ids.size());
  EXPECT_GT(files(root(), true), 0u);  // transfers cut off by the kill
  *slow = false;
  tuvel_test::LineChild second = child(task);
  EXPECT_EQ(finished(second), root().string());
  check(true);
  EXPECT_EQ(visible_files(root()), ids.size());
  EXPECT_EQ(files(root(), true), 0u);  // the downloads again cleared what the killed ones left
}

TEST_F(MastersKilled, WhileMovingTheMastersFolder) {
  constexpr std::int64_t kPins = 3000;
  std::vector<models::Pin> pins;
  for (std::int64_t id = 1; id <= kPins; ++id) {
    models::Pin p = make_pin(id, false);
    p.file_location = FileLocation::Library;
    pins.push_back(p);
  }
  ASSERT_TRUE(db().insert_pins(pins));
  const auto content = [](std::int64_t id) {
    const std::string s = "master of " + std::to_string(id);
    return Data(s.begin(), s.end());
  };
  for (const auto& p : pins) put_master(p, content(p.id));
  const fs::path old_root = root();
  const fs::path new_root = dir_ / "new" / "nuvolk" / "masters";
  const std::int64_t task =
      stored_task(Job{job::ChangeMasterDir{old_root.string(), new_root.string()}});

  const auto every_master_under = [&](const fs::path& folder) {
    for (const auto& p : pins) {
      if (read_file(folder / p.master_path()) != content(p.id)) return false;
    }
    return true;
  };
  {
    tuvel_test::LineChild first = child(task);
    ASSERT_TRUE(progressed_to(first, 100)) << first.errors();
    first.kill9();
  }
  // Killed half-way, the library still uses the old folder, which is whole.
  EXPECT_GT(visible_files(new_root), 0u);
  EXPECT_LT(visible_files(new_root), static_cast<std::size_t>(kPins));
  EXPECT_TRUE(every_master_under(old_root));

  tuvel_test::LineChild second = child(task);
  EXPECT_EQ(finished(second), new_root.string());
  EXPECT_TRUE(every_master_under(new_root));
  EXPECT_EQ(visible_files(new_root), static_cast<std::size_t>(kPins));
  EXPECT_FALSE(fs::exists(old_root));
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");
}

}  // namespace
}  // namespace tuvel_library
