#include "library/account/api_client.h"

#include "base/log.h"

namespace tuvel_library {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::auth";

}  // namespace

tuvel_nuvolk::client::Client make_api_client(
    const config::Hosts& hosts, const Authenticator& auth,
    std::optional<tuvel_nuvolk::http_client::Transport> transport) {
  tuvel_nuvolk::client::ClientBuilder builder(hosts.api_host);
  builder.secure(hosts.api_secure)
      .token(auth.get_token())
      .keep_refreshed([auth](const tuvel_nuvolk::client::Token& token) {
        if (auto stored = auth.update_token(token); !stored) {
          LOG_ERROR("The refreshed token pair cannot be stored: {}", stored.error().text());
        }
      });
  if (transport) builder.transport(std::move(*transport));
  return builder.build();
}

}  // namespace tuvel_library
