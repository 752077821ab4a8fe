// An import of pictures started while the library's disk is full, in the real core on a small
// file system of its own: every file ends as a pin or as a failure listed under "failed", and
// once there is room again, retrying what is listed makes every picture one pin.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "blackbox/core_session.h"
#include "blackbox/small_disk.h"

namespace {

namespace fs = std::filesystem;
namespace json = tuvel_base::json;
using tuvel_test::CoreSession;
using tuvel_test::TempDir;
using Clock = std::chrono::steady_clock;

// The number both checks rest on: pins plus listed failures must add up to it on the full disk,
// and each of these files must be one pin at the end.
constexpr int kFullDiskPictures = 12;

// A picture of its own colours.
void write_full_disk_picture(const fs::path& file, int i) {
  // A binary PPM: a 13-byte header, then three bytes for each of 64 * 48 pixels, 9229 bytes in
  // all.
  std::string out = "P6\n64 48\n255\n";
  for (int p = 0; p < 64 * 48; ++p) {
    // Red alone tells the pictures apart: the largest value is 11 * 17 = 187, so it fits a byte
    // without wrapping and no two files have the same content.
    out += static_cast<char>(i * 17);
    out += static_cast<char>(p % 251);
    out += static_cast<char>(p / 64);
  }
  std::ofstream(file, std::ios::binary) << out;
}

// Null both for a value that is no object and for a missing key, so callers test one pointer
// before they look at the type.
const json::Value* full_disk_member(const json::Value& value, std::string_view key) {
  const json::Object* object = value.if_object();
  return object != nullptr ? object->find(key) : nullptr;
}

// What the import's entry shows, from its merges.
struct ImportEntry {
  std::vector<std::string> failed;  // the listed task ids
  bool paused = false;
  bool done = false;

  // Takes over only the members the text carries with the expected type; the others keep what an
  // earlier merge set.
  void merge(const std::string& text) {
    auto value = json::parse(text);
    if (!value) return;
    if (const json::Value* f = full_disk_member(*value, "failed"); f != nullptr && f->if_array()) {
      // A new list replaces the old one, so an id that is no longer listed is not retried.
      failed.clear();
      for (const json::Value& entry : *f->if_array()) {
        const json::Value* id = full_disk_member(entry, "task_id");
        if (id != nullptr && id->if_string()) failed.push_back(*id->if_string());
      }
    }
    if (const json::Value* p = full_disk_member(*value, "paused?"); p != nullptr && p->if_bool()) {
      paused = *p->if_bool();
    }
    if (const json::Value* d = full_disk_member(*value, "done?"); d != nullptr && d->if_bool()) {
      done = *d->if_bool();
    }
  }
};

TEST(FullDiskImport, EveryFileEndsAsAPinOrAListedFailureAndARetryFinishesTheImport) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  tuvel_test::SmallDisk disk(data, "size=48m");
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own may be mounted here";
  const fs::path pictures = dir / "pictures";
  fs::create_directories(pictures);
  std::string paths;
  std::vector<fs::path> files;
  for (int i = 0; i < kFullDiskPictures; ++i) {
    files.push_back(pictures / ("p" + std::to_string(i) + ".ppm"));
    write_full_disk_picture(files.back(), i);
    if (!paths.empty()) paths += ',';
    paths += R"({"path":")" + files.back().string() + R"("})";
  }

  CoreSession core(dir.path());
  core.start_signed_out();
  // Filled only after the core has started, so that its start still has room and the import is
  // what meets the full disk.
  disk.fill();
  core.send(R"({"ns":"action","method":"create_pin","params":{"id":4,"recursive":false,)"
            R"("create_board_in":null,"paths":[)" +
            paths + "]}}");
  ImportEntry entry;
  // Feeds the core's messages into `entry` until the condition holds or three minutes pass. The
  // condition is tested before the first read, so one that already holds returns at once with
  // nothing read.
  const auto follow = [&](const std::function<bool()>& until) {
    const auto end = Clock::now() + std::chrono::minutes(3);
    while (Clock::now() < end && !until()) {
      // The short wait lets the loop look at the deadline and the condition again while the core
      // is silent.
      auto line = core.front().read_line(std::chrono::milliseconds(100));
      if (!line) continue;
      auto message = json::parse(*line);
      if (!message) continue;
      const json::Value* method = full_disk_member(*message, "method");
      const json::Value* params = full_disk_member(*message, "params");
      const json::Value* changes = params ? full_disk_member(*params, "changes") : nullptr;
      if (method == nullptr || !method->if_string() || *method->if_string() != "sync" ||
          changes == nullptr || !changes->if_array()) {
        continue;
      }
      for (const json::Value& change : *changes->if_array()) {
        const json::Value* path = full_disk_member(change, "path");
        const json::Value* value = full_disk_member(change, "value");
        // The entry's path ends in the id the action was sent with, 4; changes to other paths are
        // passed over.
        if (path != nullptr && path->if_string() && *path->if_string() == "/actions/~i4" &&
            value != nullptr) {
          entry.merge(json::to_text(*value));
        }
      }
    }
    // Asked once more, so a condition met by the last message before the deadline still counts.
    return until();
  };
  // With no room, nothing is lost: what could not be imported waits, listed.
  ASSERT_TRUE(follow([&] { return entry.paused || entry.done; })) << core.log();
  const int pins_on_full_disk = std::stoi(tuvel_test::query_main_db(data, "SELECT COUNT(*) FROM pins"));
  EXPECT_FALSE(entry.done) << "a full disk imported everything";
  // With 5 pins, for example, 7 ids must be listed: a smaller sum means a lost file, a larger one
  // a file counted twice.
  EXPECT_EQ(pins_on_full_disk + static_cast<int>(entry.failed.size()), kFullDiskPictures);

  // Room again: what is listed is retried until the import is done.
  fs::remove(data / "filler");
  fs::remove(data / "filler2");
  const auto end = Clock::now() + std::chrono::minutes(4);
  while (!entry.done && Clock::now() < end) {
    std::string ids;
    // Quotes and joins the ids: a and b become "a","b".
    for (const std::string& id : entry.failed) ids += (ids.empty() ? "\"" : ",\"") + id + "\"";
    // Cleared before the retry is sent, or `follow` would return at once on the pause of the round
    // before.
    entry.paused = false;
    core.send(R"({"ns":"command","method":"retry_tasks","params":{"id":4,"task_ids":[)" + ids +
              "]}}");
    // A round may pause again; the loop then retries the list as the latest merge left it.
    ASSERT_TRUE(follow([&] { return entry.paused || entry.done; })) << core.log();
  }
  EXPECT_TRUE(entry.done);
  for (const fs::path& file : files) {
    // Counted by file, since a total could hide one picture missing and another imported twice.
    EXPECT_EQ(tuvel_test::query_main_db(
                  data, "SELECT COUNT(*) FROM pins WHERE file_url = '" + file.string() + "'"),
              "1")
        << file;
  }
  EXPECT_EQ(core.finish(), 0) << core.log();
}

}  // namespace
