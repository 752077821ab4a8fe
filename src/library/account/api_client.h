#pragma once

// The remote API client of a process (the core's library and each worker build one): the host
// list's API host and its secure flag, with the signed-in account's token pair (none when signed
// out). A pair a refresh obtains is stored into the account at once, protected: the refresh has
// spent the stored refresh token, so a process killed before its shutdown must not leave that
// one behind. `refreshed` is then given the account as stored (the core's running state shows the
// new pair). The client key and secret come from the settings TUVEL_CLIENT_KEY and
// TUVEL_CLIENT_SECRET.

#include <functional>
#include <optional>

#include "library/account/authenticator.h"
#include "library/config/hosts.h"
#include "nuvolk/client/client.h"

namespace tuvel_library {

tuvel_nuvolk::client::Client make_api_client(
    const config::Hosts& hosts, const Authenticator& auth,
    std::optional<tuvel_nuvolk::http_client::Transport> transport = std::nullopt,
    std::function<void(const tuvel_nuvolk::models::Auth&)> refreshed = {});

}  // namespace tuvel_library
