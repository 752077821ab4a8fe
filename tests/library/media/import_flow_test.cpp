// Imports around the rest of the library's traffic: a masters folder's cleaning running while
// the next import of the same second writes into it, and the content of a picture imported
// before, found again although its pin is not known to the service yet.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "library/dispatch/media/create_pin.h"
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

JobOutcome import_flow_duplicate(std::vector<std::int64_t> ids) {
  return JobOutcome{JobOutcome::Suspended{JobError{JobError::PinDuplicated{std::move(ids)}}}};
}

TEST_F(ImportFlow, APictureImportedBeforeIsFoundAgainWhileItsPinIsOnlyLocal) {
  const fs::path source = picture("a.png", 5);
  ASSERT_EQ(import(source), kImportFlowDone);
  const std::int64_t first = newest_pin();
  // The same content at another path, as a folder imported again from a copy would give it.
  const fs::path copy = dir_ / "in" / "copy of a.png";
  fs::copy_file(source, copy);
  struct Step {
    const char* name;
    std::optional<Job> job;  // run before the import; none: straight after the first
    bool key_lost = false;   // a core killed between the pin's commit and its key's
  };
  const Step steps[] = {
      {"as imported", std::nullopt},
      {"its row written again from the pin", Job{job::FileHashUpdate{first}}},
      {"the store rebuilt from the pins", Job{job::FileHashRebuild{}}},
      {"its key lost, then its row written from the pin", Job{job::FileHashUpdate{first}}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.key_lost) {
      ASSERT_TRUE(context_->file_hasher().delete_hash(first));
    }
    if (step.job) {
      ASSERT_EQ(run(*step.job), kImportFlowDone);
    }
    EXPECT_EQ(import(source), import_flow_duplicate({first}));
    EXPECT_EQ(import(copy), import_flow_duplicate({first}));
    EXPECT_EQ(newest_pin(), first);
  }
  // Forced, it is one more pin, and both are found from then on.
  ASSERT_EQ(import(copy, true), kImportFlowDone);
  const std::int64_t second = newest_pin();
  const auto again = import(source);
  ASSERT_TRUE(again);
  const auto* refused = std::get_if<JobOutcome::Suspended>(&again->value);
  ASSERT_NE(refused, nullptr);
  const auto* duplicated = std::get_if<JobError::PinDuplicated>(&refused->error.value);
  ASSERT_NE(duplicated, nullptr);
  auto ids = duplicated->pin_ids;
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{first, second}));
}

TEST_F(ImportFlow, TwoImportsOfOnePictureAtTheSameTimeMakeOnePin) {
  // A task a killed core left runs again while the user imports the same file once more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round) {
    SCOPED_TRACE(round);
    const fs::path source = picture("r" + std::to_string(round) + ".png", 10 + round);
    std::latch start(2);
    std::vector<jobs::JobResult> results(2, kImportFlowDone);
    std::vector<std::thread> imports;
    for (std::size_t i = 0; i < 2; ++i) {
      imports.emplace_back([&, i] {
        Context context = *context_;
        start.arrive_and_wait();
        results[i] = jobs::create_pin::create_pin(
            context, CreatePinData::from_path(source.string(), std::nullopt));
      });
    }
    for (auto& t : imports) t.join();
    int made = 0;
    for (const auto& r : results) {
      ASSERT_TRUE(r) << r.error().debug();
      if (*r == kImportFlowDone) {
        ++made;
      } else {
        EXPECT_NE(std::get_if<JobOutcome::Suspended>(&r->value), nullptr);
      }
    }
    ASSERT_EQ(made, 1);
  }
}

}  // namespace
}  // namespace tuvel_library
