#pragma once

// The remote API client of a process (the core's library and each worker build one): the host
// list's API host and its secure flag, with the signed-in account's token pair (none when signed
// out). The client key and secret come from the settings TUVEL_CLIENT_KEY and
// TUVEL_CLIENT_SECRET.

#include <optional>

#include "library/config/hosts.h"
#include "nuvolk/client/client.h"

namespace tuvel_library {

tuvel_nuvolk::client::Client make_api_client(
    const config::Hosts& hosts, std::optional<tuvel_nuvolk::client::Token> token,
    std::optional<tuvel_nuvolk::http_client::Transport> transport = std::nullopt);

}  // namespace tuvel_library
