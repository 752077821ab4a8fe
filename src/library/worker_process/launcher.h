#pragma once

// The core's side of a worker process. `spawn` starts a second copy of the program in worker mode
// for the current task of the job's context ("--task" and its id, "--http_proxy" and the proxy
// chosen for the service's API host; standard input /dev/null, standard output a pipe, standard
// error the core's own) and returns at once. A thread of its own then reads the child's message
// lines, each progress line becoming the task's progress event, until the output ends or the
// child reports "Panic"; then it drops the task's running mark, frees the long-task slot and
// reaps the child. The child records the task's outcome in its row itself.

#include <filesystem>
#include <functional>

#include "library/error/error.h"
#include "library/jobs/worker_launcher.h"
#include "nuvolk/http/uri.h"
#include "nuvolk/proxy/proxy.h"

namespace tuvel_library::worker_process {

class Launcher final : public jobs::WorkerLauncher {
 public:
  using ResolveProxy = std::function<tuvel_nuvolk::proxy::Proxy(const tuvel_nuvolk::http::Uri&)>;

  // The running program, with the process's proxy choice.
  Launcher();
  // Another program (none: its path is unknown) and proxy choice.
  Launcher(std::filesystem::path executable, ResolveProxy resolve);

  // Deferred while a worker process (of this core or one before it) holds the task's lock;
  // IoError when the program's path is unknown or the child cannot be started; nothing runs then.
  // The context must be the library's, with its current task set.
  jobs::JobResult spawn(const jobs::JobContext& context, jobs::LongTaskClaim slot) override;

 private:
  std::filesystem::path executable_;
  ResolveProxy resolve_;
};

}  // namespace tuvel_library::worker_process
