#pragma once

#include <cstdint>

namespace tuvel_base::platform {

std::uint32_t process_id();
// The kernel's id of the calling thread.
std::uint64_t thread_id();

// Sets the C library's heap for the core's work: buffers of up to 8 MiB (a photo's file, its
// picture decoded at the thumbnail's scale, the thumbnail's own) come from the thread's heap, and
// a heap hands free memory back to the system only past 16 MiB at its end. With the library's
// defaults each worker thread gave such buffers back at the end of every job and faulted them in
// again, page by page, in the next. Called first thing in the process.
void tune_heap();

}  // namespace tuvel_base::platform
