#include "library/jobs/worker_messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/platform/os_error.h"

namespace tuvel_library::worker_process {
namespace {
constexpr std::string_view kLogTarget = "tuvel_library::worker_process";
// The status of a fatal failure.
constexpr int kParentGoneStatus = 101;
}  // namespace

void write_message(const models::WorkerMessage& message) {
  static std::mutex mutex;
  std::string line = message.to_json_text();
  line += '\n';
  std::lock_guard lock(mutex);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = errno;
      LOG_ERROR("Cannot write to the parent process: {}",
                tuvel_base::platform::os_error_text(code));
      // The core has gone: nobody waits for this task any more and the next core runs it again,
      // so this process ends as the core's death ends it, before it does any more of the work.
      if (n < 0 && code == EPIPE) std::_Exit(kParentGoneStatus);
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tuvel_library::worker_process
