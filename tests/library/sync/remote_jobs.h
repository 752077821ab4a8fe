/*
 * Test bodies build a local object with these helpers, run a job on its id and compare the result
 * as plain text. The helpers write rows through the database the base fixture opened, so jobs run
 * with a context from that fixture find the same rows. A local row and its service object are tied
 * by `remote_id`; leaving it empty stands for an object not sent yet.
 */
#pragma once

// The fixture of the remote job tests: local boards and uploadable pins over a library signed in
// to the fake service, and the name of a job's outcome.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <variant>

#include "library/dispatch/sync/remote_create.h"
#include "library/dispatch/sync/remote_delete.h"
#include "library/dispatch/sync/remote_update.h"
#include "library/store/pin_flags.h"
#include "library/sync/service_library.h"

namespace tuvel_library::jobs::remote::testing {

using tuvel_library::testing::fake::FakeService;
namespace net = tuvel_test::net;

class RemoteJobs : public tuvel_library::testing::ServiceLibrary {
 protected:
  std::int64_t local_board(const std::string& title, std::optional<std::int64_t> remote_id,
                           std::int16_t is_private = 0) {
    auto b = db().create_board(title, std::nullopt, is_private, std::nullopt, std::nullopt,
                               remote_id, 1, 0, std::nullopt);
    EXPECT_TRUE(b) << b.error().text();
    return b->id;
  }

  // A pin with its master file on disk, ready to upload.
  std::int64_t uploadable_pin(std::int64_t id, std::optional<std::int64_t> board_id,
                              const std::string& text) {
    // The row has to exist before the UPDATE can fill it in. `text` goes into the SQL as it is, so
    // it must hold no single quote. The length 5 matches the five characters of "bytes" written
    // below.
    models::Pin pin = add_pin(id, board_id);
    exec("UPDATE pins SET status = 2, raw_text = '" + text +
         "', file_length = 5 WHERE id = " + std::to_string(id));
    const auto path = context().master_root() / pin.master_path();
    // An ofstream creates no directories, so the parent has to be there first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "bytes";
    return id;
  }

  // A NULL reads as "null", so an unset `remote_id` differs from "0" or an empty string.
  std::string column(const std::string& table, const std::string& name, std::int64_t id) {
    return value("SELECT COALESCE(" + name + ", 'null') FROM " + table +
                 " WHERE id = " + std::to_string(id));
  }
};

// A retry carries its delay, so 10 seconds gives "retry 10" and a test checks both at once.
inline std::string outcome_name(const JobResult& r) {
  if (!r) return "error";
  if (std::holds_alternative<JobOutcome::Done>(r->value)) return "done";
  if (const auto* retry = std::get_if<JobOutcome::Retry>(&r->value)) {
    return "retry " + std::to_string(retry->secs);
  }
  if (std::holds_alternative<JobOutcome::Deferred>(r->value)) return "deferred";
  return "other";
}

}  // namespace tuvel_library::jobs::remote::testing
