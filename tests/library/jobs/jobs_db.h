#pragma once

// A library database on a real file with the job layer on top: a scheduler and a context (no
// worker launcher unless a test gives one), and helpers to store and read back task rows.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "library/jobs/debug_print.h"
#include "library/jobs/job_context.h"
#include "library/jobs/run.h"
#include "library/jobs/scheduler.h"
#include "library/store/library_db.h"
#include "library/util/time.h"

namespace tuvel_library::jobs::testing {

class JobsDb : public tuvel_library::testing::LibraryDb {
 protected:
  JobsDb() : scheduler_(db()), context_(JobContext::Handles{db(), scheduler_, nullptr, false}) {}

  // A stored task (priority 1, so it is not queued) with the given run count and status.
  models::Task stored(const Job& job, std::int32_t run_count = 0,
                      models::TaskStatus status = models::TaskStatus::Init) {
    auto id = scheduler_.schedule(job.priority(1));
    EXPECT_TRUE(id) << id.error().text();
    exec("UPDATE tasks SET run_count = " + std::to_string(run_count) + ", status = " +
         std::to_string(static_cast<int>(status)) + " WHERE id = " + std::to_string(*id));
    return *row(*id);
  }

  std::optional<models::Task> row(std::int64_t id) {
    auto task = db().get_task(id);
    EXPECT_TRUE(task) << task.error().text();
    return task ? *task : std::nullopt;
  }

  // Seconds from now to `t`.
  static std::int64_t from_now(const models::Timestamp& t) {
    return t.unix_seconds() - util::current_time().unix_seconds();
  }

  // The ids queued now, in order, without waiting.
  std::vector<std::int64_t> drain_queue() {
    std::vector<std::int64_t> ids;
    while (auto id = scheduler_.next_task(std::chrono::nanoseconds(0))) ids.push_back(*id);
    return ids;
  }

  Scheduler scheduler_;
  JobContext context_;
};

}  // namespace tuvel_library::jobs::testing
