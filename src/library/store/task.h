#pragma once

// A persisted background job and its state: one row of tasks. The job subsystem fills `name`,
// `key`, `data`, `priority`, `is_long`, `cascade` and `run_at` from the job it schedules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/sql/expr.h"
#include "library/sql/value.h"
#include "library/store/connection.h"
#include "library/util/timestamp.h"

namespace tuvel_library::models {

enum class TaskStatus : std::int16_t {
  Init = 0,
  Running = 1,
  Done = 2,
  Failed = 3,
  Suspended = 4,
};

// The variant's name: "Init", "Running", "Done", "Failed", "Suspended".
std::string_view to_string(TaskStatus status);

struct Task {
  std::int64_t id = 0;  // 0 or less: not assigned yet (creation draws one)
  std::string name;
  std::string key;
  std::int32_t priority = 0;
  std::int16_t is_long = 0;  // 1: runs in a worker child process
  std::int16_t cascade = 1;  // 1: may schedule follow-up jobs
  Timestamp created_at;
  Timestamp run_at;
  std::string data;  // the job record as JSON text
  TaskStatus status = TaskStatus::Init;
  std::int32_t run_count = 0;
  std::string progress;  // empty, or a Progress record as JSON text
  std::optional<std::string> message;

  // The task every new one starts from: both times one reading of now in whole seconds.
  static Task default_task();

  bool is_failed() const { return status == TaskStatus::Failed || status == TaskStatus::Suspended; }
  bool is_done() const { return status == TaskStatus::Done; }
  // `run_at`, at its full precision, is not after now in whole seconds.
  bool should_run_now() const;

  // The 13 columns in table order.
  static Task from_row(store::Row& row);
  // The 13 columns for an insert; an absent `message` leaves its column out (it stays NULL).
  std::vector<store::Assignment> insert_values() const;
  // Every column but `id`; an absent `message` is left out, so the stored one stays.
  std::vector<store::Assignment> update_set() const;

  // "Task{ id: 42, name: sync, data: {}, run_count: 3 }".
  std::string to_string() const;
  std::string debug() const;

  bool operator==(const Task&) const = default;
};

// What the task runner writes after a failed run or a retry request.
struct TaskFailed {
  TaskStatus status = TaskStatus::Failed;
  std::int32_t run_count = 0;
  std::string message;
  Timestamp run_at;
};

}  // namespace tuvel_library::models

template <>
struct tuvel_library::store::SqlValue<tuvel_library::models::TaskStatus>
    : tuvel_library::store::StatusValue<tuvel_library::models::TaskStatus, 4> {};
