#include "base/platform/process.h"

#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tuvel_base::platform {

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::uint64_t thread_id() { return static_cast<std::uint64_t>(::gettid()); }

void tune_heap() {
  // Fixed values also end the library's own adjustment, which sets the trim limit to twice the
  // largest mapped block freed so far: a few megabytes, less than one import job frees.
  constexpr int kMapThreshold = 8 << 20;
  constexpr int kTrimThreshold = 16 << 20;
  (void)::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  (void)::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace tuvel_base::platform
