#pragma once

// A fake DNS server over UDP on 127.0.0.1. Each name asked for is answered as the test set it:
// a chain of CNAME records and A records, no record at all, or no reply. Every question is counted.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tuvel_test::net {

struct DnsRecord {
  enum class Type { A, Cname };
  Type type = Type::A;
  std::string data;  // "192.0.2.1" for A, a name for CNAME

  static DnsRecord a(std::string address) { return {Type::A, std::move(address)}; }
  static DnsRecord cname(std::string name) { return {Type::Cname, std::move(name)}; }
};

class FakeDnsServer {
 public:
  FakeDnsServer();
  ~FakeDnsServer();
  FakeDnsServer(const FakeDnsServer&) = delete;
  FakeDnsServer& operator=(const FakeDnsServer&) = delete;

  // The answer records for `name` (as asked, without the final "."); names never set get an
  // answer without records.
  void answer(std::string name, std::vector<DnsRecord> records);
  // Questions for `name` get no reply at all.
  void ignore(std::string name);

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>": a server text for the own resolution.
  std::string address() const;
  // How many questions for `name` arrived.
  std::size_t questions(const std::string& name) const;

 private:
  void loop();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<DnsRecord>> answers_;
  std::map<std::string, bool> ignored_;
  std::map<std::string, std::size_t> questions_;
  std::thread thread_;
};

}  // namespace tuvel_test::net
