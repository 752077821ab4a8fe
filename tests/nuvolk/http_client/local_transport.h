#pragma once

// A transport of the test's own: its own proxy selection and DNS resolution (whose defaults are a
// closed local port), TLS checks off for the fake's self-signed certificate unless asked.

#include <chrono>

#include "nuvolk/dns/resolution.h"
#include "nuvolk/http_client/transport.h"
#include "nuvolk/proxy/selection.h"

namespace tuvel_nuvolk::testing {

struct LocalTransport {
  proxy::ProxySelection proxies;
  dns::DnsResolution dns{{"127.0.0.1:9", "127.0.0.1:9"},
                         [](std::string_view host, std::string_view server) {
                           return dns::do_resolve_host(host, server,
                                                       std::chrono::milliseconds(300));
                         }};
  http_client::Switches switches{.verbose = false,
                                 .verify_peer = false,
                                 .verify_host = false,
                                 .use_custom_dns = false};
  std::chrono::seconds stall_time{60};

  http_client::Transport get() {
    http_client::Transport t;
    t.switches = switches;
    t.stall_time = stall_time;
    t.proxies = &proxies;
    t.dns = &dns;
    return t;
  }
};

}  // namespace tuvel_nuvolk::testing
