#pragma once

// The worker process's side: the program in worker mode runs one stored task on the library's
// own stores, with a scheduler and task runner of its own, and reports on standard output.

#include <cstdint>
#include <optional>
#include <string>

#include "library/config/preferences.h"

namespace tuvel_library::worker_process {

// Ties the process to the core that started it (it ends when the core does) and returns at once
// when that core has ended already. Then opens the library of the preferences' data folder (its
// own database connection, with the worker's id node, the thumbnail store, the hash tree, the
// account and an API client whose proxy is `http_proxy` when given), takes the task's lock
// (returning when another worker process holds it), queues the task and returns once the task
// and every follow-up it queued have run. A fatal failure on the way (a library database that is
// missing or cannot be opened among them) writes {"State":"Panic"} before it goes on.
void run(Preferences preferences, std::int64_t task_id, std::optional<std::string> http_proxy);

}  // namespace tuvel_library::worker_process
