// Imports around the rest of the library's traffic: a masters folder's cleaning running while
// the next import of the same second writes into it, and the content of a picture imported
// before, found again although its pin is not known to the service yet.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/dispatch/media/maintenance.h"
#include "library/media/file_hasher/file_hasher.h"
#include "library/media/masters_fixture.h"
#include "library/store/pin.h"

namespace tuvel_library {
namespace {

namespace fs = std::filesystem;
namespace job = jobs::job;
using jobs::Job;
using jobs::JobError;
using jobs::JobOutcome;
using models::CreatePinData;
using testing::MastersFixture;

const JobOutcome kImportFlowDone{JobOutcome::Done{}};

class ImportFlow : public MastersFixture {
 protected:
  // A picture of its own content (its width) below the test's input folder.
  fs::path picture(const std::string& name, int width) {
    const fs::path p = dir_ / "in" / name;
    fs::create_directories(p.parent_path());
    tuvel_test::media::write_file(
        p, tuvel_test::media::png_bytes(tuvel_test::media::test_picture(width, 3)));
    return p;
  }
  jobs::JobResult import(const fs::path& path, bool force = false) {
    CreatePinData data = CreatePinData::from_path(path.string(), std::nullopt);
    data.force = force;
    return run(Job{job::CreatePin{std::move(data)}});
  }
  std::int64_t newest_pin() {
    auto pins = db().get_pins(1, std::nullopt, true);
    return pins && !pins->empty() ? pins->front().id : 0;
  }
};

TEST_F(ImportFlow, ACleaningOfTheSecondsFolderNeverFailsTheImportWritingIntoIt) {
  // A refused file's folder is cleaned (its delete_file found it empty) while imports of the same
  // second write into it; the cleaner here runs without pause, over the folder of the current
  // second, so the moment between an import's making its folder and creating its file is met.
  std::atomic<bool> stop{false};
  Context cleaner_context = *context_;
  std::thread cleaner([&] {
    while (!stop.load()) {
      models::Pin now = models::Pin::empty();
      now.file_name = "x";
      (void)jobs::masters::clean_master_folder(cleaner_context,
                                               (root() / now.master_path()).parent_path().string());
    }
  });
  const fs::path source = picture("same.png", 8);
  // Forced: each run is a new pin of the same file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int imported = 0;
  while (std::chrono::steady_clock::now() < deadline && imported < 2000) {
    const auto result = import(source, true);
    if (!result || *result != kImportFlowDone) {
      ADD_FAILURE() << "import " << imported << " failed: "
                    << (result ? "outcome " + std::to_string(result->value.index()) : result.error().debug());
      break;
    }
    ++imported;
    // Its master goes as a refused file's does, so the folder is empty again for the cleaner.
    auto pin = db().get_pin(newest_pin());
    ASSERT_TRUE(pin && *pin);
    fs::remove(master_of(**pin));
  }
  stop = true;
  cleaner.join();
}

}  // namespace
}  // namespace tuvel_library
