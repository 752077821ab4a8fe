#pragma once

// How the core starts a worker process: its arguments and its environment.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/config/preferences.h"
#include "nuvolk/proxy/proxy.h"

namespace tuvel_library::worker_process {

// The core's process id, as the child's environment gives it: the child's parent must still be
// that process once the child has tied itself to it, or the core died before.
inline constexpr const char* kParentPidVariable = "TUVEL_PARENT_PID";

// The proxy as the one answer entry the child's resolver reads back: "DIRECT", "PROXY host:port",
// "SOCKS5 host:port" or "SOCKS4 host:port".
std::string proxy_entry(const tuvel_nuvolk::proxy::Proxy& proxy);

// "--task", the id in decimal, "--http_proxy", the proxy entry.
std::vector<std::string> child_arguments(std::int64_t task_id,
                                         const tuvel_nuvolk::proxy::Proxy& proxy);

// The core's environment ("NAME=value" entries, in order) with the options that make the child
// open the same library set from the core's own preferences: its data, log and master folders and
// its three switches, then the core's process id `parent`. Whatever the environment held for
// these options, in any letter case, is left out, since the child would take a second spelling
// as a repeated option; so is an inherited process id.
std::vector<std::string> child_environment(const std::vector<std::string>& environment,
                                           const Preferences& preferences, pid_t parent);

}  // namespace tuvel_library::worker_process
