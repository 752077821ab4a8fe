/*
 * Asks one name server for a host's IPv4 address. do_resolve_host parses the server text, builds
 * the message with encode_query, sends it from a connected UDP socket and polls until a fixed
 * deadline; the first datagram with the right id goes to first_a_record, which walks it with
 * Cursor. Failures at any step end as an empty optional, with no reason given.
 */
#include "nuvolk/dns/query.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace tuvel_nuvolk::dns {
namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kClassIn = 1;
constexpr std::size_t kHeaderSize = 12;

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A last label that is a number ("127.0.0.1", "10.1", "1.0x7f") makes the host an IPv4 address
// in one of its written forms, which libcurl connects to as it stands: no name server knows it,
// and a silent one would hold the request for the whole wait.
bool is_number_label(std::string_view label) {
  std::size_t digits_from = 0;
  bool hex = false;
  // The prefix alone, "0x", also counts as a number, since no character is left to refuse it.
  if (label.size() > 1 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    digits_from = 2;
    hex = true;
  }
  for (std::size_t i = digits_from; i < label.size(); ++i) {
    const char c = label[i];
    const bool digit =
        (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return false;
  }
  return true;
}

// Network byte order, high byte first: 0x0100 is written as 01 00.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

// Reads a message from front to back. The checked methods return false rather than pass the end,
// and after a false the caller must give up, because a name may have been skipped in part.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  bool u16(std::uint16_t& v) {
    if (at_ + 2 > bytes_.size()) return false;
    v = static_cast<std::uint16_t>((byte(at_) << 8) | byte(at_ + 1));
    at_ += 2;
    return true;
  }
  bool skip(std::size_t n) {
    if (at_ + n > bytes_.size()) return false;
    at_ += n;
    return true;
  }
  // A name: labels up to the root, or up to a compression pointer (which ends it here).
  bool skip_name() {
    while (at_ < bytes_.size()) {
      const std::uint8_t len = byte(at_);
      // A pointer takes two bytes and is stepped over, not followed: only the position after the
      // name matters here, so pointers that form a loop cannot hang the reader.
      if ((len & 0xc0) == 0xc0) return skip(2);
      // A length byte starting with bits 01 or 10 is neither a plain label nor a pointer.
      if ((len & 0xc0) != 0) return false;
      ++at_;
      if (len == 0) return true;
      if (!skip(len)) return false;
    }
    return false;
  }
  // Unlike the other methods this one does not check: near the end the view is shorter than asked
  // and the position runs past the bytes. The caller must compare the length and stop reading if
  // it is short.
  std::string_view take(std::size_t n) {
    std::string_view out = bytes_.substr(at_, n);
    at_ += n;
    return out;
  }

 private:
  // Goes through an unsigned byte so that values above 0x7F are not sign-extended when u16 joins
  // two of them.
  std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(bytes_[i]); }
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// "1.2.3.4", "1.2.3.4:53", "[::1]", "[::1]:53".
bool server_address(std::string_view server, sockaddr_storage& out, socklen_t& size) {
  std::string host;
  std::string_view port_text;
  if (!server.empty() && server.front() == '[') {
    const std::size_t close = server.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(server.substr(1, close - 1));
    std::string_view rest = server.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else {
    // An IPv6 address without brackets fails: "::1" splits at its first colon into an empty host
    // and the port text ":1", which is no number.
    const std::size_t colon = server.find(':');
    host = std::string(server.substr(0, colon));
    if (colon != std::string_view::npos) port_text = server.substr(colon + 1);
  }
  std::uint16_t port = 53;
  // A colon with nothing after it is an error, not port 53: from_chars refuses the empty text. A
  // port above 65535 is refused too, as it does not fit the 16-bit variable.
  if (!port_text.empty() || server.ends_with(':')) {
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size()) return false;
  }
  // Clears the fields that are not set below, such as the IPv6 scope id.
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  // inet_pton takes literal addresses only, so a server given by name is refused instead of
  // needing a lookup of its own.
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// Owns the descriptor and closes it on each way out of do_resolve_host; copying is off so that it
// is closed once.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string Ipv4Addr::to_string() const {
  return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

std::optional<std::string> encode_query(std::uint16_t id, std::string_view host) {
  std::string out;
  put16(out, id);
  put16(out, 0x0100);  // a standard query, recursion desired
  // One question, then zero answer, authority and additional records.
  put16(out, 1);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // The name is the host with the root label added: "example.com" -> "example.com.".
  std::size_t name_size = 1;
  std::string_view rest = host;
  // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole host is checked. A host
  // that is empty or ends in a dot has an empty last label, which passes as a number and is
  // refused here.
  if (is_number_label(host.substr(host.rfind('.') + 1))) return std::nullopt;
  while (true) {
    const std::size_t dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    // The 63 limit also keeps the top two bits of the length byte clear, which would otherwise
    // mark a compression pointer.
    if (label.empty() || label.size() > 63) return std::nullopt;
    for (char c : label) {
      if (!label_char(c)) return std::nullopt;
    }
    // Each label costs its length byte and its text: "example.com" counts 1 + 8 + 4 = 13 octets,
    // and the whole message has 12 + 13 + 4 = 29.
    name_size += label.size() + 1;
    if (name_size > 255) return std::nullopt;
    out += static_cast<char>(label.size());
    out += label;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  out += '\0';
  put16(out, kTypeA);
  put16(out, kClassIn);
  return out;
}

std::optional<Ipv4Addr> first_a_record(std::string_view reply, std::uint16_t id) {
  Cursor c(reply);
  std::uint16_t got_id = 0, flags = 0, questions = 0, answers = 0;
  // The skipped four bytes are the authority and additional counts; those sections are not read.
  if (!c.u16(got_id) || !c.u16(flags) || !c.u16(questions) || !c.u16(answers) || !c.skip(4)) {
    return std::nullopt;
  }
  // The top flag bit marks a response, so a query echoed back is refused.
  if (got_id != id || (flags & 0x8000) == 0) return std::nullopt;
  for (std::uint16_t i = 0; i < questions; ++i) {
    // After the name a question holds its type and class, two bytes each.
    if (!c.skip_name() || !c.skip(4)) return std::nullopt;
  }
  for (std::uint16_t i = 0; i < answers; ++i) {
    std::uint16_t type = 0, klass = 0, size = 0;
    // The skipped four bytes are the record's time to live.
    if (!c.skip_name() || !c.u16(type) || !c.u16(klass) || !c.skip(4) || !c.u16(size)) {
      return std::nullopt;
    }
    std::string_view data = c.take(size);
    // The record claims more data than the message has left.
    if (data.size() != size) return std::nullopt;
    if (type == kTypeA && size == 4) {
      Ipv4Addr addr;
      for (std::size_t k = 0; k < 4; ++k) addr.octets[k] = static_cast<std::uint8_t>(data[k]);
      return addr;
    }
  }
  return std::nullopt;
}

std::optional<Ipv4Addr> do_resolve_host(std::string_view host, std::string_view server,
                                        std::chrono::milliseconds limit) {
  sockaddr_storage address{};
  socklen_t address_size = 0;
  if (!server_address(server, address, address_size)) return std::nullopt;
  std::uint16_t id = 0;
  // An unpredictable id makes it hard to pass off a forged reply as the answer.
  if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) return std::nullopt;
  const std::optional<std::string> query = encode_query(id, host);
  if (!query) return std::nullopt;

  Socket socket(::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::nullopt;
  // Connected, so that only the server's own datagrams are received.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), address_size) != 0 ||
      ::send(socket.fd(), query->data(), query->size(), 0) !=
          static_cast<ssize_t>(query->size())) {
    return std::nullopt;
  }
  // Set once, on a clock that does not jump, so stray datagrams and interrupted waits cannot
  // stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (true) {
    // Rounded up, because 0.4 ms cut down to 0 would end the wait before the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{socket.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // for example the server's port is closed
    }
    std::string_view reply(buffer, static_cast<std::size_t>(n));
    // A datagram for another message id is not this answer: keep waiting for it.
    if (reply.size() >= 2 &&
        static_cast<std::uint16_t>((static_cast<std::uint8_t>(reply[0]) << 8) |
                                   static_cast<std::uint8_t>(reply[1])) != id) {
      continue;
    }
    return first_a_record(reply, id);
  }
}

}  // namespace tuvel_nuvolk::dns
