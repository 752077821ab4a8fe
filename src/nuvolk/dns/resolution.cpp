/*
 * Puts a cache and a fallback server in front of the single DNS query. get_host_addr answers from
 * the cache while an entry is fresh and otherwise goes through resolve_host, which tries the
 * primary server and then the secondary. The free functions at the end do the same on one object
 * shared by the process.
 */
#include "nuvolk/dns/resolution.h"

#include <cstdlib>
#include <mutex>

namespace tuvel_nuvolk::dns {
namespace {

constexpr std::chrono::seconds kKeepFor{300};

}  // namespace

// "a,b" gives a and b, "a" alone serves as both servers, and a null or empty text gives the
// built-in pair.
std::pair<std::string, std::string> default_servers(const char* hook) {
  std::string_view list = hook != nullptr ? std::string_view(hook) : std::string_view();
  if (list.empty()) return {std::string(kDefaultPrimary), std::string(kDefaultSecondary)};
  const std::size_t comma = list.find(',');
  std::string primary(list.substr(0, comma));
  std::string secondary =
      comma == std::string_view::npos ? primary : std::string(list.substr(comma + 1));
  return {std::move(primary), std::move(secondary)};
}

DnsResolution::DnsResolution(std::pair<std::string, std::string> defaults, Query query,
                             std::function<Clock::time_point()> now)
    : defaults_(std::move(defaults)), query_(std::move(query)), now_(std::move(now)) {}

std::optional<Ipv4Addr> DnsResolution::get_host_addr(std::string_view host) {
  const std::string key(host);
  {
    std::shared_lock lock(cache_mutex_);
    // The cache lock is released before the query, so a slow server does not hold up hosts already
    // cached; two threads may then ask for the same host at once, and the later answer stays.
    if (auto it = cache_.find(key); it != cache_.end() && now_() - it->second.first < kKeepFor) {
      return it->second.second;
    }
  }
  std::optional<Ipv4Addr> addr = resolve_host(host);
  // Failures are not cached, so the next call asks again.
  if (addr) {
    std::unique_lock lock(cache_mutex_);
    cache_.insert_or_assign(key, std::make_pair(now_(), *addr));
  }
  return addr;
}

std::optional<Ipv4Addr> DnsResolution::resolve_host(std::string_view host) {
  // Held while the query runs, so set_dns_servers waits for lookups under way.
  std::shared_lock primary_lock(primary_mutex_);
  if (auto addr = query_(host, primary_ ? *primary_ : defaults_.first)) return addr;
  std::shared_lock secondary_lock(secondary_mutex_);
  return query_(host, secondary_ ? *secondary_ : defaults_.second);
}

// None brings back the default server. Cached addresses stay until they expire or clear_dns_cache
// is called.
void DnsResolution::set_dns_servers(std::optional<std::string> primary,
                                    std::optional<std::string> secondary) {
  {
    std::unique_lock lock(primary_mutex_);
    primary_ = std::move(primary);
  }
  std::unique_lock lock(secondary_mutex_);
  secondary_ = std::move(secondary);
}

void DnsResolution::clear_dns_cache() {
  std::unique_lock lock(cache_mutex_);
  cache_.clear();
}

DnsResolution& process_resolution() {
  // The environment variable is read on the first call only; later changes to it have no effect.
  static DnsResolution* resolution = new DnsResolution(  // lives until the process ends
      default_servers(std::getenv("TUVEL_DNS_SERVERS")),
      [](std::string_view host, std::string_view server) { return do_resolve_host(host, server); });
  return *resolution;
}

std::optional<Ipv4Addr> get_host_addr(std::string_view host) {
  return process_resolution().get_host_addr(host);
}
std::optional<Ipv4Addr> resolve_host(std::string_view host) {
  return process_resolution().resolve_host(host);
}
void set_dns_servers(std::optional<std::string> primary, std::optional<std::string> secondary) {
  process_resolution().set_dns_servers(std::move(primary), std::move(secondary));
}
void clear_dns_cache() { process_resolution().clear_dns_cache(); }

}  // namespace tuvel_nuvolk::dns
