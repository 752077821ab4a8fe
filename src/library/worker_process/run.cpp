#include "library/worker_process/run.h"

#include <fmt/format.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/panic.h"
#include "base/platform/os_error.h"
#include "base/text/utf8.h"
#include "library/account/api_client.h"
#include "library/account/authenticator.h"
#include "library/config/config.h"
#include "library/config/data_dir.h"
#include "library/context/context_builder.h"
#include "library/jobs/scheduler.h"
#include "library/jobs/task_runner.h"
#include "library/jobs/worker_messages.h"
#include "library/media/thumbs/thumb_store.h"
#include "library/store/database.h"
#include "library/sync/synchronizer.h"
#include "library/util/flake.h"
#include "library/worker_process/command.h"
#include "library/worker_process/task_lock.h"
#include "nuvolk/http_client/switches.h"
#include "nuvolk/proxy/proxy_resolver.h"
#include "nuvolk/proxy/selection.h"

namespace tuvel_library::worker_process {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::worker_process";

// Ties this process to the core that started it: the kernel ends it with SIGKILL when the core's
// spawning thread ends (the core's pool lives as long as the core), so a core killed outright
// leaves no worker behind to run its task beside the next core's. False when the core named in
// the environment is no longer the parent: it died before the tie was made.
bool tie_to_parent() {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    LOG_ERROR("Cannot tie the worker process to its parent: {}",
              tuvel_base::platform::os_error_text(errno));
  }
  const char* expected = std::getenv(kParentPidVariable);
  if (expected == nullptr) return true;  // not started by a core
  const std::string_view text(expected);
  pid_t parent = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parent);
  if (ec != std::errc() || end != text.data() + text.size()) return true;
  if (::getppid() == parent) return true;
  LOG_WARN("The core process {} that started this worker has ended", parent);
  return false;
}

std::string text_path(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!tuvel_base::is_valid_utf8(text)) {
    tuvel_base::panic(fmt::format("The path {} is not valid UTF-8", error::debug_quoted(text)));
  }
  return text;
}

void run_task(Preferences preferences, std::int64_t task_id,
              std::optional<std::string> http_proxy) {
  const std::filesystem::path data_dir = preferences.path();
  const std::string main_db = text_path(config::main_db_path(data_dir));
  const std::string thumb_db = text_path(config::thumb_db_path(data_dir));
  const std::string sync_db = text_path(config::sync_db_path(data_dir));
  const bool imported = config::is_imported(data_dir);

  // The worker's own id node: ids it makes never clash with the core's. The library is the core's:
  // a missing one is not begun afresh here.
  auto db = store::Database::open(main_db, imported, {.node = Flake::kWorkerNode, .create = false});
  if (!db) tuvel_base::panic(fmt::format("Failed to open library database: {}", db.error().text()));
  // At most one worker runs a task: a worker of an earlier core that still runs it keeps it.
  auto lock = TaskLock::take(data_dir, task_id);
  if (!lock) {
    tuvel_base::panic(fmt::format("Failed to lock the task: {}", lock.error().message()));
  }
  if (!*lock) {
    LOG_WARN("Task {} is run by another worker process", task_id);
    return;
  }
  auto thumb_store = thumbs::ThumbStore::open(thumb_db);
  if (!thumb_store) {
    tuvel_base::panic(fmt::format("Failed to open thumbs database: {}", thumb_store.error().text()));
  }
  sync::Synchronizer synchronizer(sync_db, *db);
  tuvel_nuvolk::http_client::set_use_custom_dns(preferences.use_custom_dns());
  // Every request of the child goes the way the core chose for it; nothing here asks the front
  // end.
  if (http_proxy) {
    tuvel_nuvolk::proxy::set_proxy_resolver(
        std::make_unique<tuvel_nuvolk::proxy::ConstantProxyResolver>(std::move(*http_proxy)));
  }
  config::Config config(*db, std::move(preferences));
  Authenticator auth(*db);
  tuvel_nuvolk::client::Client client = make_api_client(config.hosts(), auth);
  jobs::Scheduler scheduler(*db);
  // The file-hash store, the index and the websocket are the core's alone.
  Context context = ContextBuilder(true, config)
                        .db(*db)
                        .thumb_store(std::move(*thumb_store))
                        .synchronizer(std::move(synchronizer))
                        .scheduler(scheduler)
                        .auth(std::move(auth))
                        .client(std::move(client))
                        .build();
  jobs::TaskRunner runner(context);
  LOG_INFO("Worker process running task_id: {}", task_id);
  scheduler.push(task_id);
  runner.join();
}

}  // namespace

void run(Preferences preferences, std::int64_t task_id, std::optional<std::string> http_proxy) {
  if (!tie_to_parent()) return;
  try {
    run_task(std::move(preferences), task_id, std::move(http_proxy));
  } catch (...) {
    LOG_ERROR("Long task worker process panic guard hit, notify master process");
    write_message(models::WorkerMessage::state(models::WorkerState::Panic));
    throw;
  }
}

}  // namespace tuvel_library::worker_process
