#pragma once

// The file server's accept thread: it accepts the connections and waits on every one while its
// client is slow, so that no pool thread waits for a client. It reads each request head (within the
// read time-out and `kMaxHeadBytes`) and hands the connection to the pool only once the head is
// there; and it takes back a connection whose reply the client has not read yet, sends the rest
// as the client takes it (within the write limits), drops any unread input and closes it. A
// silent client, or one that never reads, then holds a descriptor and a place here, never one of
// the pool's threads, and pictures keep loading for everyone else.
//
// Its room is bounded: a place per connection whose reply waits (`kMaxPlaces`) and the memory of
// the replies that wait (`kMaxBytes`; a file waits as its descriptor, not its bytes). A reply
// that finds no room waits for its client on its pool thread, within the same limits. Of the
// connections whose head has not come, the oldest is dropped when there are `kMaxHeads`.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "library/media/file_server/connection.h"

namespace tuvel_library::jobs {
class WorkerPool;
}

namespace tuvel_library::file_server {

inline constexpr std::size_t kMaxPlaces = 512;
inline constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxHeads = 512;

class Watcher {
 public:
  // Serves one connection on a pool thread.
  using Serve = std::function<void(Connection)>;

  Watcher(WriteLimits limits, std::chrono::milliseconds read_timeout,
          std::shared_ptr<jobs::WorkerPool> pool, Serve serve);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Accepts on the bound, listening `listener` and watches its connections, for ever.
  void run(int listener);

  // A connection's place, taken once for its reply; false when none is free.
  bool take_place();
  void give_place();
  // Memory for bytes of a reply that wait; false when it would pass the bound.
  bool take_bytes(std::size_t bytes);
  void give_bytes(std::size_t bytes);

  // Takes over the connection `fd` with its place and the `room_bytes` it holds: sends `unsent`
  // as the client takes it, then with `drain` drops its input, then closes it. Safe from any
  // thread.
  void adopt(int fd, WriteLimits limits, std::chrono::steady_clock::duration spent, Unsent unsent,
             bool drain, std::size_t room_bytes);

 private:
  struct Adopted {
    int fd;
    WriteLimits limits;
    std::chrono::steady_clock::duration spent;
    Unsent unsent;
    bool drain;
    std::size_t room_bytes;
  };
  struct Loop;

  const WriteLimits limits_;
  const std::chrono::milliseconds read_timeout_;
  const std::shared_ptr<jobs::WorkerPool> pool_;
  const Serve serve_;
  std::atomic<std::size_t> places_{0};
  std::atomic<std::size_t> bytes_{0};
  int wake_ = -1;  // an eventfd: adopted connections wait in `adopted_`
  std::mutex mutex_;
  std::vector<Adopted> adopted_;
};

}  // namespace tuvel_library::file_server
