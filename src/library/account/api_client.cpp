#include "library/account/api_client.h"

namespace tuvel_library {

tuvel_nuvolk::client::Client make_api_client(
    const config::Hosts& hosts, std::optional<tuvel_nuvolk::client::Token> token,
    std::optional<tuvel_nuvolk::http_client::Transport> transport) {
  tuvel_nuvolk::client::ClientBuilder builder(hosts.api_host);
  builder.secure(hosts.api_secure).token(std::move(token));
  if (transport) builder.transport(std::move(*transport));
  return builder.build();
}

}  // namespace tuvel_library
