/*
 * Plays an HTTP, SOCKS5 or SOCKS4 proxy, chosen at construction, for clients under test. Each
 * connection runs one serve method, which reads the request, logs the target, checks that it is
 * loopback and not refused, and connects on. tunnel() then sends the opening bytes and relays both
 * ways until the connection is done. The log and the settings a test can change are shared with
 * the connection threads under mutex_, which is held only to copy or set them and never during
 * network calls.
 */
#include "fakes/net/proxies.h"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <optional>

#include "fakes/net/socket.h"

namespace tuvel_test::net {
namespace {

// Loops because recv may return fewer bytes than asked for. With n 0 it succeeds without reading,
// which the empty method list or host of a SOCKS5 client relies on.
bool read_exact(int fd, char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// "host:port" with a loopback host, else none.
std::optional<std::uint16_t> loopback_port(std::string_view authority) {
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || !is_loopback_host(authority.substr(0, colon))) {
    return std::nullopt;
  }
  std::uint16_t port = 0;
  std::string_view digits = authority.substr(colon + 1);
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // All the digits must be used and fit 16 bits: "8080" passes, while "80x", "65536" and an empty
  // port give none.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return port;
}

}  // namespace

FakeProxy::FakeProxy(Kind kind) : kind_(kind) {
  const int listener = listen_loopback(port_);
  threads_ = std::make_unique<ConnectionThreads>(listener, [this](int fd, std::size_t) {
    switch (kind_) {
      case Kind::Http:
        return serve_http(fd);
      case Kind::Socks5:
        return serve_socks5(fd);
      case Kind::Socks4:
        return serve_socks4(fd);
    }
  });
}

FakeProxy::~FakeProxy() { stop(); }

void FakeProxy::stop() { threads_->stop(); }

std::size_t FakeProxy::connections() const { return threads_->accepted(); }

std::string FakeProxy::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeProxy::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

void FakeProxy::note(std::string what) {
  std::lock_guard lock(mutex_);
  asked_.push_back(std::move(what));
}

void FakeProxy::set_connect_reply(std::string head) {
  std::lock_guard lock(mutex_);
  connect_reply_ = std::move(head);
}

void FakeProxy::refuse(bool on) {
  std::lock_guard lock(mutex_);
  refuse_ = on;
}

void FakeProxy::garble(bool on) {
  std::lock_guard lock(mutex_);
  garble_ = on;
}

bool FakeProxy::garbling() const {
  std::lock_guard lock(mutex_);
  return garble_;
}

void FakeProxy::tunnel(int fd, int upstream, std::string_view to_client,
                       std::string_view to_upstream) {
  threads_->track(upstream);
  // An empty view means nothing to send on that side. The opening bytes go out before relaying, so
  // the client sees the proxy's answer ahead of any upstream data.
  if (write_all(fd, to_client) && write_all(upstream, to_upstream)) {
    relay(fd, upstream, threads_->stopping());
  }
  // Forgotten before the close, since the system may give the same descriptor number to another
  // connection right after it.
  threads_->forget(upstream);
  ::close(upstream);
}

void FakeProxy::serve_http(int fd) {
  std::string head;
  char c;
  // Read one byte at a time so that nothing past the head is taken: a request body or early tunnel
  // data stays in the socket for relay() to pass on.
  while (head.size() < 65536 && !head.ends_with("\r\n\r\n")) {
    if (::recv(fd, &c, 1, 0) != 1) return;
    head += c;
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  // Logged before any check, so garbled, malformed and refused requests show up in asked() too.
  note(line);
  if (garbling()) {
    write_all(fd, "SSH-2.0-not-a-proxy\r\n\r\n");
    return;
  }
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return;
  const std::string method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string authority = target;
  if (method != "CONNECT") {
    const std::size_t scheme = target.find("://");
    if (scheme == std::string::npos) return;
    authority = target.substr(scheme + 3, target.find('/', scheme + 3) - scheme - 3);
  }
  std::string reply;
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so one request sees one consistent pair of settings. Index 9 of this
    // head, just past "HTTP/1.1 ", is the first digit of the status.
    reply = connect_reply_;
    refused = refuse_;
  }
  const std::optional<std::uint16_t> port = loopback_port(authority);
  if (!port || refused) {
    write_all(fd, "HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n");
    return;
  }
  // A reply head of the test's that is not a 2xx is a refusal of its own.
  const bool success = method != "CONNECT" || (reply.size() > 9 && reply[9] == '2');
  // No connection is tried when the test's head is a refusal. The -1 then shares the branch for a
  // failed connect, where success tells the two apart: a 502 for a failed connect, the test's own
  // head otherwise.
  const int upstream = success ? connect_loopback(*port) : -1;
  if (upstream < 0) {
    write_all(fd, success ? "HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\n\r\n" : reply);
    return;
  }
  if (method == "CONNECT") {
    tunnel(fd, upstream, reply, {});
  } else {
    // A plain request goes upstream with its head unchanged, still in absolute form, and the
    // client gets only what the upstream answers.
    tunnel(fd, upstream, {}, head);
  }
}

void FakeProxy::serve_socks5(int fd) {
  unsigned char greeting[2];
  if (!read_exact(fd, reinterpret_cast<char*>(greeting), 2) || greeting[0] != 5) return;
  // The second greeting byte is the number of methods offered. They are read to clear them from
  // the stream, but not examined: method 0, no authentication, is chosen whatever the client
  // offered.
  std::string methods(greeting[1], '\0');
  if (!read_exact(fd, methods.data(), methods.size())) return;
  if (garbling()) {
    write_all(fd, std::string_view("\x05\xFF", 2));
    return;
  }
  if (!write_all(fd, std::string_view("\x05\x00", 2))) return;
  unsigned char request[4];
  if (!read_exact(fd, reinterpret_cast<char*>(request), 4) || request[1] != 1) return;
  std::string host;
  // Address type 1 is four raw bytes, and type 3 is a name after a length byte. Both end up as
  // text, so one loopback check serves them.
  if (request[3] == 1) {
    unsigned char a[4];
    if (!read_exact(fd, reinterpret_cast<char*>(a), 4)) return;
    host = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
  } else if (request[3] == 3) {
    unsigned char n;
    if (!read_exact(fd, reinterpret_cast<char*>(&n), 1)) return;
    host.resize(n);
    if (!read_exact(fd, host.data(), n)) return;
  } else {
    return;  // IPv6 targets are not served
  }
  unsigned char p[2];
  if (!read_exact(fd, reinterpret_cast<char*>(p), 2)) return;
  // The port comes high byte first: 0x1f 0x90 is 31 * 256 + 144 = 8080.
  const std::uint16_t port = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  note(host + ":" + std::to_string(port));
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    refused = refuse_;
  }
  const bool allowed = is_loopback_host(host) && !refused;
  const int upstream = allowed ? connect_loopback(port) : -1;
  if (upstream < 0) {
    // 0x02: not allowed by the rule set; 0x05: refused.
    const char code = allowed ? '\x05' : '\x02';
    // The explicit length 8 keeps the zero bytes, as a string made from the bare literal would end
    // at the first one. With the version and code this makes the 10 bytes of a reply with an IPv4
    // address.
    write_all(fd, std::string("\x05") + code + std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
    return;
  }
  tunnel(fd, upstream, std::string_view("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10), {});
}

void FakeProxy::serve_socks4(int fd) {
  // Version 4, command 1 (CONNECT), the port, the address, a user id ended by NUL; an address
  // 0.0.0.x (x not 0) is the SOCKS4a form, with the host name after the user id.
  unsigned char request[8];
  if (!read_exact(fd, reinterpret_cast<char*>(request), 8) || request[0] != 4 || request[1] != 1) {
    return;
  }
  // Reads up to the NUL, which is consumed but not stored. The longest text accepted is 255 bytes;
  // a 256th character ends the connection.
  auto text = [&](std::string& out) {
    char c;
    while (out.size() < 256) {
      if (!read_exact(fd, &c, 1)) return false;
      if (c == '\0') return true;
      out += c;
    }
    return false;
  };
  std::string user;
  if (!text(user)) return;
  const std::uint16_t port = static_cast<std::uint16_t>((request[2] << 8) | request[3]);
  std::string host;
  if (request[4] == 0 && request[5] == 0 && request[6] == 0 && request[7] != 0) {
    if (!text(host)) return;
  } else {
    host = std::to_string(request[4]) + "." + std::to_string(request[5]) + "." +
           std::to_string(request[6]) + "." + std::to_string(request[7]);
  }
  // Logged before the garbling check, so asked() lists garbled SOCKS4 targets. SOCKS5 garbles at
  // the greeting, before a target is known, and logs none.
  note(host + ":" + std::to_string(port));
  if (garbling()) {
    write_all(fd, std::string_view("\x47\x5a\x00\x00\x00\x00\x00\x00", 8));
    return;
  }
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    refused = refuse_;
  }
  // A host that is not loopback, a refusal and a failed connect all end in the same reply, unlike
  // in SOCKS5, where a failed connect has its own code.
  const int upstream = is_loopback_host(host) && !refused ? connect_loopback(port) : -1;
  if (upstream < 0) {
    // 0x5B: rejected or failed.
    write_all(fd, std::string_view("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
    return;
  }
  tunnel(fd, upstream, std::string_view("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), {});
}

}  // namespace tuvel_test::net
