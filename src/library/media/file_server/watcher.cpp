/*
 * Runs one epoll loop that holds connections while their clients are slow and gives them to pool
 * threads for the work between. A connection starts as a Head entry, leaves the loop in serve once
 * its head is read, and may come back through adopt as a Reply entry, which can turn into a Drain
 * entry before end closes it. The entries are touched by the accept thread alone; other threads
 * reach the loop through the mutex-guarded adopted_ list, the wake_ eventfd and two atomic
 * counters. A place and room_bytes must be taken before adopt, because the loop gives them back.
 */
#include "library/media/file_server/watcher.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/log.h"
#include "base/panic.h"
#include "base/platform/os_error.h"
#include "library/jobs/worker_pool.h"
#include "library/media/file_server/file_server.h"
#include "library/media/file_server/reply.h"
#include "library/media/file_server/request_head.h"

namespace tuvel_library::file_server {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::file_server";

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 8192;
// What the close of a connection with unread input reads and drops, at most.
constexpr std::chrono::seconds kDrainTime{1};
constexpr std::size_t kDrainBytes = 1024 * 1024;
// The listener rests this long when the process is out of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptRest{10};

std::error_code os_error(int code) { return std::error_code(code, std::system_category()); }

void log_failure(const std::error_code& e) {
  LOG_ERROR("Error handling request: {}", shown(error::Error(e)));
}

}  // namespace

// The loop's own state, on the accept thread only.
struct Watcher::Loop {
  enum class Stage { Head, Reply, Drain };

  struct Entry {
    Stage stage = Stage::Head;
    Clock::time_point deadline;  // of what the connection waits for now
    // Head.
    Clock::time_point accepted;
    std::string head;
    std::size_t size = 0;
    HeadScanner scanner;
    // Reply.
    Clock::time_point ends;  // of the reply's write time
    std::chrono::milliseconds idle{0};
    Unsent unsent;
    bool drain = false;
    std::size_t room_bytes = 0;
    // Drain.
    std::size_t dropped = 0;
  };

  Watcher& watcher;
  int listener;
  int epoll = -1;
  bool accepting = true;
  Clock::time_point rest_until;
  // Keyed by descriptor. serve, end and fail erase the entry, so a reference to it must not be
  // used after they return, nor after read_head, send_rest or drain, which may call them.
  std::unordered_map<int, Entry> entries;
  // Equals the number of entries in Stage::Head: raised in accept_all, lowered in serve and end.
  std::size_t heads = 0;

  void watch(int fd, std::uint32_t events, int op) const {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (::epoll_ctl(epoll, op, fd, &event) != 0 && op != EPOLL_CTL_DEL) {
      tuvel_base::panic("the file server cannot watch a connection: " +
                        error::CauseFormat<std::error_code>::text(os_error(errno)));
    }
  }

  void run() {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
      tuvel_base::panic("the file server cannot watch its connections: " +
                        error::CauseFormat<std::error_code>::text(os_error(errno)));
    }
    watch(listener, EPOLLIN, EPOLL_CTL_ADD);
    watch(watcher.wake_, EPOLLIN, EPOLL_CTL_ADD);
    epoll_event events[64];
    while (true) {
      // On an error n is -1, so no event is handled and the loop goes on to expire. Events past 64
      // are reported by the next call, since the watches are level-triggered.
      const int n = ::epoll_wait(epoll, events, 64, wait_ms());
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener) {
          accept_all();
        } else if (fd == watcher.wake_) {
          take_adopted();
        } else {
          step(fd);
        }
      }
      expire();
    }
  }

  // Until the nearest deadline; -1 (for ever) with none.
  int wait_ms() const {
    std::optional<Clock::time_point> next;
    if (!accepting) next = rest_until;
    for (const auto& [fd, e] : entries) {
      if (!next || e.deadline < *next) next = e.deadline;
    }
    if (!next) return -1;
    // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with 0. A wait past a minute
    // is cut to 60,000 ms and worked out again on the next turn.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
  }

  void accept_all() {
    while (true) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const int code = errno;
        if (code == EINTR || code == ECONNABORTED) continue;
        if (code == EAGAIN || code == EWOULDBLOCK) return;
        LOG_ERROR("Accept error: {}", error::CauseFormat<std::error_code>::text(os_error(code)));
        // Out of descriptors or memory: the listener rests a moment, so the pool can close some,
        // instead of waking the loop at once again.
        if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
          watch(listener, 0, EPOLL_CTL_DEL);
          accepting = false;
          rest_until = Clock::now() + kAcceptRest;
        }
        return;
      }
      if (heads >= kMaxHeads) drop_oldest_head();
      const Clock::time_point now = Clock::now();
      Entry& e = entries[fd];
      e.accepted = now;
      // Set once for the whole head: read_head does not move it, so a client sending a byte at a
      // time gains no time.
      e.deadline = now + watcher.read_timeout_;
      // Counted before read_head, which may already serve or end the connection and count it down.
      ++heads;
      watch(fd, EPOLLIN, EPOLL_CTL_ADD);
      // The listener hands a connection over once its first bytes have come.
      read_head(fd, e);
    }
  }

  void drop_oldest_head() {
    const Entry* oldest = nullptr;
    int oldest_fd = -1;
    for (const auto& [fd, e] : entries) {
      if (e.stage == Stage::Head && (!oldest || e.accepted < oldest->accepted)) {
        oldest = &e;
        oldest_fd = fd;
      }
    }
    if (oldest_fd < 0) return;
    LOG_WARN("{} connections wait for their request: the oldest is dropped", heads);
    end(oldest_fd);
  }

  void take_adopted() {
    // The counter is cleared before the list is taken. The other way round, an adopt between the
    // two would have its wake-up swallowed, and its connection would lie in adopted_ until another
    // wake.
    std::uint64_t count = 0;
    (void)::read(watcher.wake_, &count, sizeof count);
    std::vector<Adopted> taken;
    {
      std::lock_guard lock(watcher.mutex_);
      taken.swap(watcher.adopted_);
    }
    const Clock::time_point now = Clock::now();
    for (Adopted& a : taken) {
      Entry& e = entries[a.fd];
      e.stage = Stage::Reply;
      e.idle = a.limits.idle;
      // With a total of 30 s and 12 s already spent, 18 s are left; an overspent reply gets 0 and
      // still has one attempt in send_rest before expire can end it.
      const auto left = std::max<Clock::duration>(a.limits.total - a.spent, Clock::duration(0));
      e.ends = now + left;
      e.deadline = std::min(now + e.idle, e.ends);
      e.unsent = std::move(a.unsent);
      e.drain = a.drain;
      e.room_bytes = a.room_bytes;
      watch(a.fd, EPOLLOUT, EPOLL_CTL_ADD);
      send_rest(a.fd, e);
    }
  }

  void step(int fd) {
    const auto it = entries.find(fd);
    // An earlier event of the same batch may have ended this connection, as drop_oldest_head does.
    if (it == entries.end()) return;
    switch (it->second.stage) {
      case Stage::Head:
        read_head(fd, it->second);
        break;
      case Stage::Reply:
        send_rest(fd, it->second);
        break;
      case Stage::Drain:
        drain(fd, it->second);
        break;
    }
  }

  void read_head(int fd, Entry& e) {
    while (true) {
      // Never 0, because a head that reaches kMaxHeadBytes fails below; hence recv gives 0 only
      // when the client has ended its input.
      const std::size_t room = std::min(kMaxHeadBytes - e.size, kReadSize);
      e.head.resize(e.size + room);
      const ssize_t n = ::recv(fd, e.head.data() + e.size, room, MSG_DONTWAIT);
      if (n < 0) {
        const int code = errno;
        e.head.resize(e.size);
        if (code == EINTR) continue;
        if (code == EAGAIN || code == EWOULDBLOCK) return;
        return fail(fd, os_error(code));
      }
      if (n == 0) {  // the input ended before the empty line
        e.head.resize(e.size);
        return serve(fd, e);
      }
      e.size += static_cast<std::size_t>(n);
      // The scanner keeps offsets, not pointers, so it goes on where it stopped even when the
      // string has moved its storage.
      if (const std::optional<std::size_t> at =
              e.scanner.scan(std::string_view(e.head.data(), e.size))) {
        e.head.resize(*at);  // what follows the head is never read
        return serve(fd, e);
      }
      e.head.resize(e.size);
      if (e.size == kMaxHeadBytes) return fail(fd, std::make_error_code(std::errc::message_size));
    }
  }

  // The head is there: the connection goes to the pool.
  void serve(int fd, Entry& e) {
    std::string head = std::move(e.head);
    // Taken out of epoll before submit: from then on a pool thread owns the descriptor and may
    // close it or adopt it back.
    watch(fd, 0, EPOLL_CTL_DEL);
    entries.erase(fd);
    --heads;
    // The job keeps a bare pointer, so the Watcher must outlive the jobs it submits.
    Watcher* w = &watcher;
    const std::size_t queued = watcher.pool_->submit([w, fd, head = std::move(head)]() mutable {
      w->serve_(Connection(fd, w->limits_, std::move(head), w));
    });
    if (queued >= kQueuedWarning) {
      LOG_WARN("Recv request:  queued: {}, active: {}, max: {}", queued,
               watcher.pool_->active_count(), watcher.pool_->size());
    }
  }

  void send_rest(int fd, Entry& e) {
    bool moved = false;
    const auto sent = send_unsent(fd, e.unsent, moved);
    // Exchanged for 0 so that end, which also gives room_bytes back, does not give the same bytes
    // twice.
    if (e.unsent.bytes.empty()) watcher.give_bytes(std::exchange(e.room_bytes, 0));
    if (!sent) return fail(fd, sent.error());
    // Progress restarts the idle limit but cannot pass `ends`: with 5 s idle and 3 s of write time
    // left, the deadline is 3 s away.
    if (moved) e.deadline = std::min(Clock::now() + e.idle, e.ends);
    if (!*sent) return;
    // Closing a TCP socket with unread input can send a reset, which may destroy reply bytes the
    // client has not read.
    if (!e.drain) return end(fd);
    // Input waits unread: end the sending side, then drop what comes until the client closes.
    e.stage = Stage::Drain;
    e.deadline = Clock::now() + kDrainTime;
    ::shutdown(fd, SHUT_WR);
    watch(fd, EPOLLIN, EPOLL_CTL_MOD);
    drain(fd, e);
  }

  void drain(int fd, Entry& e) {
    char sink[4096];
    // Tested before each recv, so up to 4095 bytes more than the limit may be dropped.
    while (e.dropped < kDrainBytes) {
      const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) break;
      e.dropped += static_cast<std::size_t>(n);
    }
    end(fd);
  }

  void fail(int fd, const std::error_code& error) {
    log_failure(error);
    end(fd);
  }

  void end(int fd) {
    const auto it = entries.find(fd);
    if (it == entries.end()) return;
    Entry& e = it->second;
    // A connection still reading its head holds no place, bytes or file; past that stage it came
    // through adopt and gives them back here.
    if (e.stage == Stage::Head) {
      --heads;
    } else {
      if (e.unsent.file >= 0) ::close(e.unsent.file);
      watcher.give_bytes(e.room_bytes);
      watcher.give_place();
    }
    watch(fd, 0, EPOLL_CTL_DEL);
    ::close(fd);
    entries.erase(it);
  }

  void expire() {
    const Clock::time_point now = Clock::now();
    if (!accepting && now >= rest_until) {
      accepting = true;
      watch(listener, EPOLLIN, EPOLL_CTL_ADD);
    }
    // Gathered first, because fail and end erase from `entries`, which would break a walk over it.
    std::vector<int> due;
    for (const auto& [fd, e] : entries) {
      if (e.deadline <= now) due.push_back(fd);
    }
    for (const int fd : due) {
      const Entry& e = entries.at(fd);
      switch (e.stage) {
        case Stage::Head:
          fail(fd, std::make_error_code(std::errc::timed_out));
          break;
        case Stage::Reply:
          // The whole write time spent, or no byte taken for the idle limit (the error a socket
          // that waited so long for room gives).
          fail(fd, e.ends <= now ? std::make_error_code(std::errc::timed_out)
                                 : os_error(EAGAIN));
          break;
        case Stage::Drain:
          end(fd);
          break;
      }
    }
  }
};

Watcher::Watcher(WriteLimits limits, std::chrono::milliseconds read_timeout,
                 std::shared_ptr<jobs::WorkerPool> pool, Serve serve)
    : limits_(limits), read_timeout_(read_timeout), pool_(std::move(pool)),
      serve_(std::move(serve)) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    tuvel_base::panic("the file server cannot watch its connections: " +
                      error::CauseFormat<std::error_code>::text(os_error(errno)));
  }
}

// accept_all calls accept4 until it reports EAGAIN; a blocking listener would halt there and stall
// every watched connection. The listener's other flags are kept.
void Watcher::run(int listener) {
  const int flags = ::fcntl(listener, F_GETFL);
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
    tuvel_base::panic("the file server's listener cannot be set not to block: " +
                      error::CauseFormat<std::error_code>::text(os_error(errno)));
  }
  Loop loop{*this, listener};
  loop.run();
}

// A failed exchange reloads `now`, so the bound is tested again against the latest count and
// racing threads cannot pass kMaxPlaces.
bool Watcher::take_place() {
  std::size_t now = places_.load();
  while (now < kMaxPlaces) {
    if (places_.compare_exchange_weak(now, now + 1)) return true;
  }
  return false;
}

void Watcher::give_place() { places_.fetch_sub(1); }

bool Watcher::take_bytes(std::size_t bytes) {
  std::size_t now = bytes_.load();
  // The first test keeps the subtraction from wrapping. With 60 MiB in use, 4 MiB more fit the 64
  // MiB bound and 5 MiB do not.
  while (bytes <= kMaxBytes && now <= kMaxBytes - bytes) {
    if (bytes_.compare_exchange_weak(now, now + bytes)) return true;
  }
  return false;
}

void Watcher::give_bytes(std::size_t bytes) {
  if (bytes > 0) bytes_.fetch_sub(bytes);
}

// Pushes before it writes to the eventfd, so the loop finds the entry when it wakes. The caller
// gives up `fd` here, as the loop may close it at once.
void Watcher::adopt(int fd, WriteLimits limits, std::chrono::steady_clock::duration spent,
                    Unsent unsent, bool drain, std::size_t room_bytes) {
  {
    std::lock_guard lock(mutex_);
    adopted_.push_back(Adopted{fd, limits, spent, std::move(unsent), drain, room_bytes});
  }
  const std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
}

}  // namespace tuvel_library::file_server
