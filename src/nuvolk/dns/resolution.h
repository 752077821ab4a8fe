#pragma once

// The system's own resolution of host names: a primary and then a secondary DNS server are asked
// for an A record, and each answer is kept 300 seconds. The servers default to the built-in
// public resolvers; the test hook TUVEL_DNS_SERVERS ("addr[:port][,addr[:port]]", read once)
// replaces those defaults.

#include <chrono>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "nuvolk/dns/query.h"

namespace tuvel_nuvolk::dns {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kDefaultPrimary = "223.5.5.5";
inline constexpr std::string_view kDefaultSecondary = "119.29.29.29";

// The two default servers: those of TUVEL_DNS_SERVERS when it is set and not empty (one entry
// serves as both), else the built-in ones.
std::pair<std::string, std::string> default_servers(const char* hook);

class DnsResolution {
 public:
  using Query = std::function<std::optional<Ipv4Addr>(std::string_view host,
                                                      std::string_view server)>;

  DnsResolution(std::pair<std::string, std::string> defaults, Query query,
                std::function<Clock::time_point()> now = &Clock::now);

  // The cached address of `host` (exactly as given, letter case included) while younger than
  // 300 seconds, else a fresh one from `resolve_host`, which is cached when there is one.
  std::optional<Ipv4Addr> get_host_addr(std::string_view host);
  // The primary's answer, else the secondary's; no cache.
  std::optional<Ipv4Addr> resolve_host(std::string_view host);
  // None restores a default.
  void set_dns_servers(std::optional<std::string> primary, std::optional<std::string> secondary);
  void clear_dns_cache();

 private:
  std::pair<std::string, std::string> defaults_;
  Query query_;
  std::function<Clock::time_point()> now_;
  mutable std::shared_mutex primary_mutex_;
  std::optional<std::string> primary_;
  mutable std::shared_mutex secondary_mutex_;
  std::optional<std::string> secondary_;
  mutable std::shared_mutex cache_mutex_;
  std::unordered_map<std::string, std::pair<Clock::time_point, Ipv4Addr>> cache_;
};

// The process's resolution: real queries with a 5-second limit each.
DnsResolution& process_resolution();

std::optional<Ipv4Addr> get_host_addr(std::string_view host);
std::optional<Ipv4Addr> resolve_host(std::string_view host);
void set_dns_servers(std::optional<std::string> primary, std::optional<std::string> secondary);
void clear_dns_cache();

}  // namespace tuvel_nuvolk::dns
