/*
 * Reads the environment once into a process-wide record that the getters answer from. The first
 * call that needs the record triggers the read. The verbose and TLS values then stay as read,
 * while the own-DNS flag is copied out of them and can be changed later, so it alone is guarded by
 * a lock.
 */
#include "nuvolk/http_client/switches.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "base/log.h"
#include "base/text/utf8.h"

namespace tuvel_nuvolk::http_client {
namespace {

constexpr std::string_view kLogTarget = "tuvel_nuvolk::http_client";

struct State {
  Switches fixed;
  std::shared_mutex dns_mutex;
  bool use_custom_dns;
};

State& state() {
  // Initialisation of a local static runs once even when threads race here, so `fixed` is complete
  // before anyone reads it and needs no lock.
  static State* s = [] {
    auto* st = new State;  // lives until the process ends
    st->fixed = read_switches([](const char* name) { return std::getenv(name); });
    st->use_custom_dns = st->fixed.use_custom_dns;
    return st;
  }();
  return *s;
}

}  // namespace

Switches read_switches(const std::function<const char*(const char*)>& getenv) {
  auto value = [&](const char* name) -> std::optional<std::string_view> {
    const char* v = getenv(name);
    if (v == nullptr || !tuvel_base::is_valid_utf8(v)) return std::nullopt;
    return std::string_view(v);
  };
  Switches s;
  // An absent variable equals neither "1" nor "0", so each switch keeps its default; so does a
  // value such as "true" or "00".
  s.verbose = value("TUVEL_CURL_VERBOSE") == "1";
  s.verify_peer = value("TUVEL_CURL_SSL_VERIFY_PEER") != "0";
  s.verify_host = value("TUVEL_CURL_SSL_VERIFY_HOST") != "0";
  s.use_custom_dns = value("TUVEL_CURL_USE_CUSTOM_DNS") == "1";
  return s;
}

bool curl_verbose() { return state().fixed.verbose; }
bool curl_ssl_verify_peer() { return state().fixed.verify_peer; }
bool curl_ssl_verify_host() { return state().fixed.verify_host; }

bool curl_use_custom_dns() {
  State& s = state();
  std::shared_lock lock(s.dns_mutex);
  return s.use_custom_dns;
}

void set_use_custom_dns(bool on) {
  State& s = state();
  std::unique_lock lock(s.dns_mutex);
  s.use_custom_dns = on;
}

void announce_switches() {
  static std::once_flag once;
  std::call_once(once, [] {
    const Switches& s = state().fixed;
    if (!s.verify_peer) {
      LOG_WARN(
          "TLS certificate verification is off (TUVEL_CURL_SSL_VERIFY_PEER=0): connections to the "
          "service can be intercepted");
    }
    if (!s.verify_host) {
      LOG_WARN(
          "TLS host name verification is off (TUVEL_CURL_SSL_VERIFY_HOST=0): connections to the "
          "service can be intercepted");
    }
  });
}

}  // namespace tuvel_nuvolk::http_client
