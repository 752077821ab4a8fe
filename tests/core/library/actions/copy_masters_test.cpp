// The copy of pins' master files to the clipboard, through the real helper over a clipboard file
// of the test's own: what is copied and counted, the download of missing masters before the
// copy, and every failure's notice.
#include "core/library/actions/copy_masters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "core/library/actions/library_actions.h"
#include "fakes/child_process.h"

namespace tuvel_core::library::actions {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;

const std::string kWriteFailed =
    R"(conj /notifications {"message":"对不起，剪贴板写入错误","type":"error"})";
const std::string kReadFailed =
    R"(conj /notifications {"message":"读取数据库错误","type":"error"})";

std::string success(int count) {
  return R"(conj /notifications {"message":"已经将 )" + std::to_string(count) +
         R"( 个文件复制到粘贴板","type":"success"})";
}

class CopyMasters : public testing::LibraryActionTest {
 protected:
  CopyMasters() {
    ::setenv("TUVEL_CLIPBOARD_FILE", (files_ / "clipboard").c_str(), 1);
    fs::create_directories(files_);
  }
  ~CopyMasters() override { ::unsetenv("TUVEL_CLIPBOARD_FILE"); }

  pasteboard::Helper native{.program = TUVEL_NATIVE_BIN};

  PasteboardWriteMastersAction action(Ids ids) {
    PasteboardWriteMastersAction a(selection::PinSelection::include(std::move(ids)), false);
    a.helper = native;
    return a;
  }
  // A pin whose master is the file `name` in the test's folder, made unless `exists` is false.
  std::string local_pin(std::int64_t id, const std::string& name) {
    add_pin(id, std::nullopt);
    return make_local(id, name);
  }
  // The pin's master is now that file, as after its download.
  std::string make_local(std::int64_t id, const std::string& name) {
    const std::string path = (files_ / name).string();
    std::ofstream(path) << "master";
    exec("UPDATE pins SET file_location = 0, file_url = '" + path +
         "' WHERE id = " + std::to_string(id));
    return path;
  }
  // A pin whose master is only on the service.
  void remote_pin(std::int64_t id) {
    add_pin(id, std::nullopt);
    exec("UPDATE pins SET file_location = 2, file_bucket = 'b', file_key = 'k" +
         std::to_string(id) + "' WHERE id = " + std::to_string(id));
  }
  // The file list on the clipboard; none when there is none.
  std::optional<Strings> clipboard() {
    auto names = pasteboard::read_files(native);
    if (!names) return std::nullopt;
    return *names;
  }
  std::string download_task() {
    return value("SELECT id FROM tasks WHERE name = 'download_master'");
  }

  fs::path files_ = dir_ / "files with blanks 图片";
};

TEST_F(CopyMasters, TheMastersOnTheDiskAreCopiedInSelectionOrderAndEveryPinFoundCounted) {
  const std::string a = local_pin(1, "a b.jpg");
  const std::string b = local_pin(2, "猫 1.png");
  const std::string c = local_pin(3, "c.gif");
  // Its master cannot be named: neither downloaded nor copied, but counted.
  add_pin(4, std::nullopt);
  exec("UPDATE pins SET file_location = 2 WHERE id = 4");
  // No such pin: not counted.
  auto copy = action({3, 99, 1, 4, 2});
  EXPECT_EQ(run(copy, 7), "CD");
  EXPECT_EQ(clipboard(), (Strings{c, a, b}));
  EXPECT_EQ(changes(), (Strings{progress(4, 4, false, 7), success(4)}));
  EXPECT_EQ(queued(), Strings{});

  // Nothing to copy ends the action at once, leaves the clipboard alone and claims no copy.
  for (const Ids& none : {Ids{}, Ids{98, 99}}) {
    auto nothing = action(none);
    EXPECT_EQ(run(nothing, 8), "D");
    EXPECT_EQ(changes(), Strings{kWriteFailed});
  }
  EXPECT_EQ(clipboard(), (Strings{c, a, b}));
}

TEST_F(CopyMasters, MissingMastersAreDownloadedFirstAndWhatIsOnTheDiskThenIsCopied) {
  struct Case {
    std::string name;
    // What became of the download job: its row's status, or none when it ended well.
    std::optional<int> status;
    bool downloaded;
  };
  const Case cases[] = {
      {"ended well", std::nullopt, true},
      {"failed", 3, false},
      {"suspended", 4, false},
  };
  std::int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t fetched = id + 2;
    const std::string on_disk = local_pin(id + 1, "on disk " + std::to_string(id + 1));
    id += 2;
    remote_pin(fetched);
    auto copy = action({fetched, fetched - 1});
    EXPECT_EQ(run(copy, 1, 2), "CC");
    const Strings jobs = queued();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(jobs[0].find(R"("pins":{"pin_ids":[")" + std::to_string(fetched) +
                           R"("],"type":"pins"},"progress":true,"type":"download_master")"),
              std::string::npos)
        << jobs[0];
    // Queued or running: the action waits for it and writes nothing.
    EXPECT_EQ(run(copy, 1, 2), "WW");
    EXPECT_EQ(changes(), Strings{});

    std::string fetched_path;
    if (c.downloaded) fetched_path = make_local(fetched, "fetched " + std::to_string(fetched));
    const std::string task = download_task();
    if (c.status) {
      exec("UPDATE tasks SET status = " + std::to_string(*c.status) + " WHERE id = " + task);
    } else {
      exec("DELETE FROM tasks WHERE id = " + task);
    }
    EXPECT_EQ(run(copy, 1), "D");
    EXPECT_EQ(clipboard(), (c.downloaded ? Strings{fetched_path, on_disk} : Strings{on_disk}));
    EXPECT_EQ(changes(), (Strings{progress(2, 2, false), success(2)}));
    exec("DELETE FROM tasks");
  }
}

TEST_F(CopyMasters, AThousandPinsAreCopiedAndOneMoreIsRefusedWithNothingDone) {
  const std::string master = local_pin(1, "one.jpg");
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
      "INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, "
      "img_height, file_location, file_url) SELECT i, 0, 'p.jpg', 1, 'image/jpeg', 1, 1, 0, '" +
      master + "' FROM n");
  exec("UPDATE pins SET file_location = 2, file_bucket = 'b', file_key = 'k' WHERE id = 1001");
  Ids ids(1001);
  std::iota(ids.begin(), ids.end(), 1);

  auto too_many = action(ids);
  EXPECT_EQ(run(too_many, 1), "D");
  EXPECT_EQ(changes(), Strings{R"(conj /notifications {"message":"对不起，)"
                               R"(最多只支持一次性复制 1000 个文件","type":"error"})"});
  EXPECT_EQ(queued(), Strings{});
  EXPECT_EQ(clipboard(), std::nullopt);

  ids.pop_back();
  auto thousand = action(ids);
  EXPECT_EQ(run(thousand, 1), "CD");
  EXPECT_EQ(clipboard(), Strings(1000, master));
  EXPECT_EQ(changes(), (Strings{progress(1000, 1000, false), success(1000)}));
}

// Pin 1's master is on the disk, pin 2's is downloaded first.
TEST_F(CopyMasters, EachFailureIsLoggedOnceAndTheUserTold) {
  using Step = std::function<void()>;
  struct Case {
    std::string name;
    Step before;  // before the first step
    Step after;   // once the download is queued
    std::string log;
    std::string notice;  // none: the copy went on with pin 1's master
  };
  const Step nothing = [] {};
  const Step download_failed = [this] { exec("UPDATE tasks SET status = 3"); };
  const Case cases[] = {
      {"the helper fails",
       [this] { native.program = tuvel_test::write_script(files_ / "helper", "exit 3"); },
       download_failed,
       R"x(Error write files to pasteboard: Pasteboard("Exited with status code: Some(3)"))x",
       kWriteFailed},
      {"the pins cannot be read", [this] { exec("ALTER TABLE pins RENAME TO pins_away"); }, nothing,
       "Error get pins: ", kReadFailed},
      {"the pins cannot be read again", nothing,
       [this] {
         exec("DELETE FROM tasks");
         exec("ALTER TABLE pins RENAME TO pins_away");
       },
       "Error get pins: ", kReadFailed},
      {"no master is on the disk any more", nothing,
       [this] {
         fs::remove(files_ / "on disk.jpg");
         exec("UPDATE tasks SET status = 3");
       },
       "Error write files to pasteboard: none of the 2 pins found has its master file on the "
       "disk",
       kWriteFailed},
      // The copy goes on with what is on the disk.
      {"the download cannot be queued", [this] { fail("no_tasks", "INSERT ON tasks", "1"); },
       nothing, "Error download masters: ", ""},
      {"the download's task cannot be read", nothing,
       [this] { exec("ALTER TABLE tasks RENAME TO tasks_away"); }, "Failed to get task: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tuvel_test::TempDir clip;
    ::setenv("TUVEL_CLIPBOARD_FILE", (clip / "clipboard").c_str(), 1);
    const std::string master = local_pin(1, "on disk.jpg");
    remote_pin(2);
    c.before();
    auto copy = action({1, 2});
    forget_log();
    if (run(copy, 1, 2).back() != 'D') {
      c.after();
      EXPECT_EQ(run(copy, 1), "D");
    }
    const bool copied = c.notice.empty();
    EXPECT_EQ(changes(), (copied ? Strings{progress(2, 2, false), success(2)} : Strings{c.notice}));
    const Strings errors = logged("ERROR");
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_TRUE(errors[0].starts_with(c.log)) << errors[0];
    native.program = TUVEL_NATIVE_BIN;
    EXPECT_EQ(clipboard(), copied ? std::optional(Strings{master}) : std::nullopt);
    // The next case starts from a whole library.
    exec("DROP TRIGGER IF EXISTS no_tasks");
    for (std::string table : {"pins", "tasks"}) {
      if (value("SELECT COUNT(*) FROM sqlite_master WHERE name = '" + table + "_away'") == "1") {
        exec("ALTER TABLE " + table + "_away RENAME TO " + table);
      }
      exec("DELETE FROM " + table);
    }
  }

  // A page's selection that cannot be read ends the action in the same way.
  local_pin(1, "on disk.jpg");
  const router::route::Route all{1, router::route::RouteMatch{router::route::RouteMatch::PinsAll{}},
                                 false};
  PasteboardWriteMastersAction page_copy(
      selection::PinSelection::exclude(1, {}, loader::Loader({}, 20), all), false);
  page_copy.helper = native;
  exec("ALTER TABLE pins RENAME TO pins_away");
  forget_log();
  EXPECT_EQ(run(page_copy, 1), "D");
  EXPECT_EQ(changes(), Strings{kReadFailed});
  EXPECT_EQ(logged("Error get pins: Library(").size(), 1u);
  exec("ALTER TABLE pins_away RENAME TO pins");
}

}  // namespace
}  // namespace tuvel_core::library::actions
