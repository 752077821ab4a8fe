#include "library/worker_process/launcher.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.h"
#include "base/panic.h"
#include "base/platform/child_process.h"
#include "base/platform/os_error.h"
#include "base/platform/paths.h"
#include "base/text/utf8.h"
#include "base/thread.h"
#include "library/context/context.h"
#include "library/store/progress.h"
#include "library/worker_process/command.h"
#include "library/worker_process/task_lock.h"
#include "nuvolk/proxy/selection.h"

extern char** environ;

namespace tuvel_library::worker_process {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::worker_process";
constexpr std::size_t kReadBuffer = 8192;

namespace platform = tuvel_base::platform;
using tuvel_nuvolk::http::Uri;
using tuvel_nuvolk::proxy::Proxy;

// What the reading thread owns; released when it ends.
struct Reading {
  Context context;  // its current task is the long task
  pid_t pid;
  platform::Descriptor output;
  std::optional<jobs::LongTaskClaim> slot;
};

error::Error io_error(int code) {
  return error::Error(std::error_code(code, std::system_category()));
}

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    out.emplace_back(*entry);
  }
  return out;
}

// Handles one line; false once the child has reported its failure.
bool handle_line(Reading& r, std::string_view line) {
  if (!tuvel_base::is_valid_utf8(line)) {
    tuvel_base::panic("failed reading from worker process: stream did not contain valid UTF-8");
  }
  auto message = models::WorkerMessage::from_line(line);
  if (!message) {
    LOG_ERROR("Invalid worker message: {}", message.error().message());
    return true;
  }
  if (auto* progress = std::get_if<models::Progress>(&message->value)) {
    // The offset is the child's own business.
    r.context.update_task_progress(progress->total, progress->done, std::move(progress->error));
    return true;
  }
  if (std::get<models::WorkerState>(message->value) == models::WorkerState::Panic) {
    LOG_INFO("Worker process paniced");
    return false;
  }
  return true;
}

// Reads whole lines through one buffer until the output ends or the child reports "Panic".
void read_lines(Reading& r) {
  char buffer[kReadBuffer];
  std::string line;
  while (true) {
    const ssize_t n = ::read(r.output.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      tuvel_base::panic(
          fmt::format("failed reading from worker process: {}", platform::os_error_text(errno)));
    }
    if (n == 0) break;
    std::string_view rest(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
      line.append(rest.substr(0, end + 1));
      rest.remove_prefix(end + 1);
      if (!handle_line(r, line)) return;
      line.clear();
    }
    line.append(rest);
  }
  if (!line.empty()) (void)handle_line(r, line);
}

// Whether the child got through its task: the row is gone or records an outcome. One that died,
// or put the task off, left the row as it was.
bool task_recorded(const Context& context, std::int64_t id) {
  auto row = context.db().get_task(id);
  return row && (!*row || (*row)->status != models::TaskStatus::Init);
}

// The running mark goes before the slot, so that by the time another long task can take the
// slot this one no longer counts as running. What a child that got through its task stored for
// this process's runner (the next link of a chain) is picked up at once, not at the runner's next
// look at the tasks table; a task left as it was waits for that look, so that it is not started
// again and again.
void finish(Reading& r) {
  const std::int64_t id = r.context.current_task().id;
  r.context.remove_running_job(id);
  r.slot.reset();
  LOG_INFO("Worker process terminated: {}", r.pid);
  r.output.reset();
  (void)platform::wait_child(r.pid);
  if (r.context.has_scheduler() && task_recorded(r.context, id)) {
    r.context.scheduler().interrupt();
  }
}

void read_output(Reading& r) {
  try {
    read_lines(r);
  } catch (...) {
    LOG_ERROR("Long task thread panic guard hit, cleanup long task running lock");
    finish(r);
    throw;
  }
  finish(r);
}

}  // namespace

Launcher::Launcher()
    : Launcher(platform::executable_path(),
               [](const Uri& uri) { return tuvel_nuvolk::proxy::resolve_proxy(uri); }) {}

Launcher::Launcher(std::filesystem::path executable, ResolveProxy resolve)
    : executable_(std::move(executable)), resolve_(std::move(resolve)) {}

jobs::JobResult Launcher::spawn(const jobs::JobContext& context, jobs::LongTaskClaim slot) {
  const auto* library = dynamic_cast<const Context*>(&context);
  if (library == nullptr) tuvel_base::panic("the worker launcher needs the library's context");
  const models::Task& task = library->current_task();
  if (executable_.empty()) return std::unexpected(io_error(ENOENT));
  const Preferences preferences = library->config().prefs().into_inner();
  // A worker of a core that died may still run the task: a second one would do its work twice.
  if (TaskLock::is_held(preferences.path(), task.id)) {
    LOG_INFO("Task still run by a worker process, deferred: {}", task.id);
    return jobs::JobOutcome{jobs::JobOutcome::Deferred{}};
  }

  const config::Hosts& hosts = library->config().hosts();
  const std::string url =
      fmt::format("{}://{}", hosts.api_secure ? "https" : "http", hosts.api_host);
  auto uri = Uri::parse(url);
  if (!uri) tuvel_base::panic(fmt::format("invalid API host {}: {}", url, uri.error()));
  const Proxy proxy = resolve_(*uri);

  using Options = platform::ChildOptions;
  auto child = platform::spawn_child(
      Options{.program = executable_,
              .args = child_arguments(task.id, proxy),
              .input = Options::Input::Null,
              .output = Options::Output::Pipe,
              .errors = Options::Errors::Inherit,
              .environment = child_environment(own_environment(), preferences, ::getpid())});
  if (!child) {
    LOG_ERROR("failed to start worker process: {}", platform::os_error_text(child.error().code));
    return std::unexpected(io_error(child.error().code));
  }
  LOG_INFO("Worker process started: {}", child->pid);
  auto reading = std::make_shared<Reading>(
      Reading{*library, child->pid, std::move(child->output), std::move(slot)});
  try {
    tuvel_base::spawn_thread("", [reading] { read_output(*reading); }).detach();
  } catch (const std::system_error& e) {
    // The child would run the task while the core counts it as failed: end it first.
    ::kill(reading->pid, SIGKILL);
    (void)platform::wait_child(reading->pid);
    return std::unexpected(io_error(e.code().value()));
  }
  return jobs::JobOutcome{jobs::JobOutcome::Detached{}};
}

}  // namespace tuvel_library::worker_process
