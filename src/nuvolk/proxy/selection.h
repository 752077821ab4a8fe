#pragma once

// The choice of a proxy for each URL: the installed resolver's answer, cached per scheme and
// authority for less than 60 seconds, skipping proxies that refused a connection in the last 300
// seconds.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nuvolk/http/uri.h"
#include "nuvolk/proxy/proxy.h"
#include "nuvolk/proxy/proxy_resolver.h"

namespace tuvel_nuvolk::proxy {

using Clock = std::chrono::steady_clock;

// The proxies an answer offers, in order: "DIRECT" alone gives none; otherwise each ";"-separated
// entry, trimmed, that is exactly two words split by one space, the first "PROXY" or "HTTP",
// "SOCKS5" or "SOCKS4" (letter case included), the second the address as written.
std::vector<Proxy> parse_answer(std::string_view answer);

// The resolver, the cache of choices and the list of dead proxies. The process has one
// (`process_selection`); tests make their own with a clock they move.
class ProxySelection {
 public:
  explicit ProxySelection(std::function<Clock::time_point()> now = &Clock::now);

  void set_proxy_resolver(std::unique_ptr<ProxyResolver> resolver);
  // Never fails: no usable answer is a direct connection.
  Proxy resolve_proxy(const http::Uri& uri);
  // The ways to try for one connection, in order: the choice of `resolve_proxy`, then the
  // answer's later entries that are not dead, then a direct connection (what `resolve_proxy`
  // gives once every entry is dead). A connection that fails through an entry marks it dead and
  // goes on to the next, so a list whose first proxy is down still connects at once.
  std::vector<Proxy> resolve_chain(const http::Uri& uri);
  // Ignores a direct connection.
  void add_dead_proxy(Proxy proxy);
  bool is_proxy_dead(const Proxy& proxy) const;

 private:
  std::function<Clock::time_point()> now_;
  std::mutex resolver_mutex_;
  std::unique_ptr<ProxyResolver> resolver_;
  mutable std::shared_mutex cache_mutex_;
  struct Choice {
    Clock::time_point at;
    Proxy chosen;
    std::vector<Proxy> later;  // the answer's entries after the chosen one
  };
  std::unordered_map<std::string, Choice> cache_;
  mutable std::shared_mutex dead_mutex_;
  std::unordered_map<Proxy, Clock::time_point, ProxyHash> dead_;
};

ProxySelection& process_selection();

// The process's selection.
void set_proxy_resolver(std::unique_ptr<ProxyResolver> resolver);
Proxy resolve_proxy(const http::Uri& uri);
std::vector<Proxy> resolve_chain(const http::Uri& uri);
void add_dead_proxy(Proxy proxy);
bool is_proxy_dead(const Proxy& proxy);

}  // namespace tuvel_nuvolk::proxy
