#pragma once

// How the core starts a worker process: its arguments and its environment.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/config/preferences.h"
#include "nuvolk/proxy/proxy.h"

namespace tuvel_library::worker_process {

// The proxy as the one answer entry the child's resolver reads back: "DIRECT", "PROXY host:port",
// "SOCKS5 host:port" or "SOCKS4 host:port".
std::string proxy_entry(const tuvel_nuvolk::proxy::Proxy& proxy);

// "--task", the id in decimal, "--http_proxy", the proxy entry.
std::vector<std::string> child_arguments(std::int64_t task_id,
                                         const tuvel_nuvolk::proxy::Proxy& proxy);

// The core's environment ("NAME=value" entries, in order) with the options that make the child
// open the same library set from the core's own preferences: its data, log and master folders and
// its three switches. Whatever the environment held for these options, in any letter case, is
// left out, since the child would take a second spelling as a repeated option.
std::vector<std::string> child_environment(const std::vector<std::string>& environment,
                                           const Preferences& preferences);

}  // namespace tuvel_library::worker_process
