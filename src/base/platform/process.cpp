#include "base/platform/process.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace tuvel_base::platform {

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::uint64_t thread_id() { return static_cast<std::uint64_t>(::gettid()); }

}  // namespace tuvel_base::platform
