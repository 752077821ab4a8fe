/*
 * Runs one background thread that reads UDP queries from a loopback socket and answers them from
 * tables the test fills in. The thread starts in the constructor and ends in the destructor, so
 * tests may set names while queries arrive. The tables and the question counts are shared between
 * the two sides under mutex_, while stopping_ is atomic and read without it. For each query the
 * loop decodes the name, counts it, copies its records under the lock, then builds and sends the
 * reply unlocked.
 */
#include "fakes/net/dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/net/socket.h"

namespace tuvel_test::net {
namespace {

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

// Each label is written after its length byte, and a zero byte ends the name: "a.bc" becomes 1 'a'
// 2 'b' 'c' 0.
std::string encode_name(const std::string& name) {
  std::string out;
  std::size_t at = 0;
  while (at < name.size()) {
    std::size_t dot = name.find('.', at);
    if (dot == std::string::npos) dot = name.size();
    out += static_cast<char>(dot - at);
    out += name.substr(at, dot - at);
    at = dot + 1;
  }
  out += '\0';
  return out;
}

}  // namespace

FakeDnsServer::FakeDnsServer() {
  fd_ = bind_udp_loopback(port_);
  thread_ = std::thread([this] { loop(); });
}

FakeDnsServer::~FakeDnsServer() {
  // The flag must be set before the join, or the loop would never end; its 50 ms poll bounds how
  // long it takes to notice. The socket is closed only after the join because the loop still uses
  // it until then.
  stopping_ = true;
  thread_.join();
  ::close(fd_);
}

void FakeDnsServer::answer(std::string name, std::vector<DnsRecord> records) {
  std::lock_guard lock(mutex_);
  answers_[std::move(name)] = std::move(records);
}

void FakeDnsServer::ignore(std::string name) {
  std::lock_guard lock(mutex_);
  ignored_[std::move(name)] = true;
}

std::string FakeDnsServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::size_t FakeDnsServer::questions(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = questions_.find(name);
  return it == questions_.end() ? 0 : it->second;
}

void FakeDnsServer::loop() {
  char buffer[1500];
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                 &from_size);
    // The smallest query with a question is 17 bytes: a 12-byte header, the root label, and 4
    // bytes of type and class.
    if (n < 17) continue;
    const std::string query(buffer, static_cast<std::size_t>(n));
    // The question's name, label by label.
    std::string name;
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) {
      const auto len = static_cast<std::size_t>(static_cast<unsigned char>(query[at]));
      if (!name.empty()) name += '.';
      name += query.substr(at + 1, len);
      at += len + 1;
    }
    const std::size_t question_end = at + 5;  // the root label, type and class
    if (question_end > query.size()) continue;
    std::vector<DnsRecord> records;
    {
      std::lock_guard lock(mutex_);
      // Counted before the check for ignored names, so a test can see retries for a name that gets
      // no reply.
      ++questions_[name];
      if (ignored_.contains(name)) continue;
      if (auto it = answers_.find(name); it != answers_.end()) records = it->second;
    }
    // The query's id is copied back, as the client matches replies to questions by it.
    std::string reply = query.substr(0, 2);
    put16(reply, 0x8180);  // an answer, recursion desired and available, no error
    put16(reply, 1);
    put16(reply, static_cast<std::uint16_t>(records.size()));
    put16(reply, 0);
    put16(reply, 0);
    // The question is echoed right after the 12-byte header, which puts its name at offset 12,
    // where the 0xc00c pointers below lead.
    reply += query.substr(12, question_end - 12);
    for (const DnsRecord& r : records) {
      put16(reply, 0xc00c);  // the owner is the question's name, by a compression pointer
      put16(reply, r.type == DnsRecord::Type::A ? 1 : 5);
      put16(reply, 1);
      // The time to live is 32 bits wide, sent as a high half of 0 and a low half of 60 seconds.
      put16(reply, 0);
      put16(reply, 60);
      if (r.type == DnsRecord::Type::A) {
        in_addr addr{};
        ::inet_pton(AF_INET, r.data.c_str(), &addr);
        put16(reply, 4);
        // inet_pton leaves the address in network byte order, so its four bytes go out as they
        // are.
        reply.append(reinterpret_cast<const char*>(&addr), 4);
      } else {
        const std::string target = encode_name(r.data);
        put16(reply, static_cast<std::uint16_t>(target.size()));
        reply += target;
      }
    }
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_size);
  }
}

}  // namespace tuvel_test::net
