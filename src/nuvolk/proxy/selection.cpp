/*
 * Turns the resolver's answer into an ordered list of proxies to try, ending in a direct
 * connection. resolve_chain looks in the cache first; on a miss it asks the resolver, parses the
 * answer, picks the first proxy not marked dead and stores the choice. add_dead_proxy marks a
 * proxy and drops the cached choices that start with it. Cache, resolver and dead list have a
 * mutex apiece, and the methods here take them one at a time.
 */
#include "nuvolk/proxy/selection.h"

#include "base/log.h"

namespace tuvel_nuvolk::proxy {
namespace {

constexpr std::string_view kLogTarget = "tuvel_nuvolk::proxy";

// A choice is used while at most this many whole seconds old.
constexpr std::chrono::seconds kCacheAge{59};
constexpr std::chrono::seconds kDeadFor{300};

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
                                   c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Entries that do not parse are skipped. "PROXY a:1; DIRECT; SOCKS5 b:2" gives Http a:1 and Socks5
// b:2: the DIRECT entry has no space and drops out, and resolve_chain adds direct at the end.
std::vector<Proxy> parse_answer(std::string_view answer) {
  std::vector<Proxy> out;
  if (answer == "DIRECT") return out;
  while (true) {
    const std::size_t semi = answer.find(';');
    std::string_view entry = trim(answer.substr(0, semi));
    const std::size_t space = entry.find(' ');
    if (space != std::string_view::npos && entry.find(' ', space + 1) == std::string_view::npos) {
      std::string_view word = entry.substr(0, space);
      std::string address(entry.substr(space + 1));
      if (word == "PROXY" || word == "HTTP") {
        out.push_back(Proxy::http(std::move(address)));
      } else if (word == "SOCKS5") {
        out.push_back(Proxy::socks5(std::move(address)));
      } else if (word == "SOCKS4") {
        out.push_back(Proxy::socks4(std::move(address)));
      }
    }
    if (semi == std::string_view::npos) break;
    answer.remove_prefix(semi + 1);
  }
  return out;
}

ProxySelection::ProxySelection(std::function<Clock::time_point()> now)
    : now_(std::move(now)), resolver_(std::make_unique<DefaultProxyResolver>()) {}

void ProxySelection::set_proxy_resolver(std::unique_ptr<ProxyResolver> resolver) {
  // Declared before the lock, so it is destroyed after the unlock and the old resolver's
  // destructor runs outside the mutex.
  std::unique_ptr<ProxyResolver> previous;
  std::lock_guard lock(resolver_mutex_);
  previous = std::exchange(resolver_, std::move(resolver));
}

Proxy ProxySelection::resolve_proxy(const http::Uri& uri) {
  // front() is valid because a chain holds at least one entry, direct if nothing else.
  return std::move(resolve_chain(uri).front());
}

std::vector<Proxy> ProxySelection::resolve_chain(const http::Uri& uri) {
  if (uri.authority().empty()) return {Proxy::direct()};
  std::string key(uri.scheme().empty() ? std::string_view("http") : uri.scheme());
  key += "://";
  key += uri.authority();
  // The choice first, then the live entries after it, then direct.
  auto chain_of = [this](const Proxy& chosen, const std::vector<Proxy>& later) {
    // Runs on cache hits too, so a later entry marked dead since then is left out: choice A with B
    // and C after it, B dead, gives A, C, direct.
    std::vector<Proxy> chain{chosen};
    for (const Proxy& p : later) {
      if (!is_proxy_dead(p)) chain.push_back(p);
    }
    if (!chain.back().is_direct()) chain.push_back(Proxy::direct());
    return chain;
  };
  {
    std::shared_lock lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) {
      // The cast drops fractions, so a choice 59.9 seconds old still counts as 59 and is used.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now_() - it->second.at);
      if (age <= kCacheAge) {
        // Copied before unlocking, since another thread may then erase or replace the entry.
        const Choice choice = it->second;
        lock.unlock();
        return chain_of(choice.chosen, choice.later);
      }
    }
  }
  std::optional<std::string> answer;
  {
    // Resolver calls run one at a time, so a slow answer holds up other cache misses but not cache
    // hits.
    std::lock_guard lock(resolver_mutex_);
    answer = resolver_->resolve_proxy(uri);
  }
  // Stays direct when there is no answer, nothing in it parses or the offered proxies are all
  // dead.
  Proxy chosen;
  std::vector<Proxy> later;
  if (answer) {
    std::vector<Proxy> offered = parse_answer(*answer);
    for (std::size_t i = 0; i < offered.size(); ++i) {
      if (!is_proxy_dead(offered[i])) {
        chosen = std::move(offered[i]);
        // The rest is kept unfiltered, so a proxy dead now can rejoin the chain once its time is
        // up.
        later.assign(std::make_move_iterator(offered.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                     std::make_move_iterator(offered.end()));
        break;
      }
    }
  }
  // Must be built before the insert below, which moves chosen and later away.
  std::vector<Proxy> chain = chain_of(chosen, later);
  {
    std::unique_lock lock(cache_mutex_);
    cache_.insert_or_assign(std::move(key), Choice{now_(), std::move(chosen), std::move(later)});
  }
  return chain;
}

void ProxySelection::add_dead_proxy(Proxy proxy) {
  if (proxy.is_direct()) return;
  LOG_INFO("Mark proxy: {} as dead!", proxy.display());
  {
    // The mark goes in before the cache is cleared, so a request that misses because of the erase
    // already sees it.
    std::unique_lock lock(dead_mutex_);
    dead_.insert_or_assign(proxy, now_());
  }
  std::unique_lock lock(cache_mutex_);
  std::erase_if(cache_, [&](const auto& entry) { return entry.second.chosen == proxy; });
}

bool ProxySelection::is_proxy_dead(const Proxy& proxy) const {
  if (proxy.is_direct()) return false;
  std::shared_lock lock(dead_mutex_);
  auto it = dead_.find(proxy);
  // Marks expire by age alone: at exactly 300 seconds the proxy counts as live again, though its
  // entry stays in the map.
  return it != dead_.end() && now_() - it->second < kDeadFor;
}

ProxySelection& process_selection() {
  static ProxySelection* selection = new ProxySelection();  // lives until the process ends
  return *selection;
}

void set_proxy_resolver(std::unique_ptr<ProxyResolver> resolver) {
  process_selection().set_proxy_resolver(std::move(resolver));
}
Proxy resolve_proxy(const http::Uri& uri) { return process_selection().resolve_proxy(uri); }
std::vector<Proxy> resolve_chain(const http::Uri& uri) {
  return process_selection().resolve_chain(uri);
}
void add_dead_proxy(Proxy proxy) { process_selection().add_dead_proxy(std::move(proxy)); }
bool is_proxy_dead(const Proxy& proxy) { return process_selection().is_proxy_dead(proxy); }

}  // namespace tuvel_nuvolk::proxy
