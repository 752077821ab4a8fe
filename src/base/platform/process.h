#pragma once

#include <cstdint>

namespace tuvel_base::platform {

std::uint32_t process_id();
// The kernel's id of the calling thread.
std::uint64_t thread_id();

}  // namespace tuvel_base::platform
