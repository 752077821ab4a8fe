/*
 * Opens, connects and pumps loopback sockets with plain POSIX calls, and runs one thread for each
 * accepted connection. The binding functions let the kernel choose the port and read it back from
 * the bound socket. In ConnectionThreads the acceptor records descriptors in open_ and threads in
 * threads_, both under mutex_. Stopping sets the flag first, then shuts the recorded descriptors
 * down to wake blocked calls, and joins the acceptor before the serving threads.
 */
#include "fakes/net/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tuvel_test::net {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    throw std::runtime_error("getsockname");
  }
  return ntohs(a.sin_port);
}

}  // namespace

int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Port 0 makes bind pick a free port, so the real number is known only once bound_port asks for
  // it.
  sockaddr_in a = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  port = bound_port(fd);
  return fd;
}

int bind_udp_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  port = bound_port(fd);
  return fd;
}

// Gives -1 on failure where the binding functions throw, so a refused connection is an ordinary
// result for the caller.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

std::uint16_t closed_port() {
  std::uint16_t port = 0;
  const int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // One send may take only part of the data: if 4 of 10 bytes go out, the loop comes round with
    // the other 6. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void relay(int a, int b, const std::atomic<bool>& stop) {
  char buffer[65536];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (!stop) {
    // The 100 ms limit lets the loop look at `stop` even when both sides are silent.
    const int ready = ::poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) {
      // A hangup or error is read as well: recv gives any bytes still queued, then 0 or -1, which
      // ends the relay.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (!write_all(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

ConnectionThreads::ConnectionThreads(int listener, Serve serve)
    : listener_(listener), serve_(std::move(serve)) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

void ConnectionThreads::stop() {
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listener_, SHUT_RDWR);
  // Once the acceptor is joined nothing adds to threads_, and the listener can be closed without
  // accept4 still using its number.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> threads;
  {
    // The threads are taken out under the lock but joined without it, because each one needs
    // mutex_ in forget before it can end.
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

void ConnectionThreads::track(int fd) {
  std::lock_guard lock(mutex_);
  open_.insert(fd);
  // Covers a descriptor that arrives after stop has already walked open_.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void ConnectionThreads::forget(int fd) {
  std::lock_guard lock(mutex_);
  open_.erase(fd);
}

void ConnectionThreads::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    // Checked again under the lock: stop sets the flag before it walks open_, so a new connection
    // is either in the set by then or turned away here.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Small writes go out at once, as a real server's would: without it a reply written in
    // pieces (a TLS handshake's last records, then the answer) waits for the peer's delayed ACK.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    open_.insert(fd);
    const std::size_t number = ++accepted_;
    threads_.emplace_back([this, fd, number] {
      serve_(fd, number);
      // Forgotten before it is closed, since the kernel may reuse the number at once and stop must
      // not shut down a stranger's descriptor.
      forget(fd);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }
}

}  // namespace tuvel_test::net
