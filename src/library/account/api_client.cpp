/*
 * Builds the remote API client from the host settings and the account's current token pair, and
 * hooks its token refreshes back into the account. A refreshed pair goes to the authenticator
 * first, and the optional listener is told afterwards.
 */
#include "library/account/api_client.h"

#include "base/log.h"

namespace tuvel_library {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::auth";

}  // namespace

tuvel_nuvolk::client::Client make_api_client(
    const config::Hosts& hosts, const Authenticator& auth,
    std::optional<tuvel_nuvolk::http_client::Transport> transport,
    std::function<void(const tuvel_nuvolk::models::Auth&)> refreshed) {
  tuvel_nuvolk::client::ClientBuilder builder(hosts.api_host);
  builder.secure(hosts.api_secure)
      .token(auth.get_token())
      .keep_refreshed(
          [auth, refreshed = std::move(refreshed)](const tuvel_nuvolk::client::Token& token) {
            // The captured authenticator is a copy that shares its account slot with the caller's,
            // so both see the new pair.
            if (auto stored = auth.update_token(token); !stored) {
              LOG_ERROR("The refreshed token pair cannot be stored: {}", stored.error().text());
            }
            // The account kept in memory has the pair even when the table could not be written.
            if (refreshed) {
              // Read again after the update: if the account was signed out meanwhile, there is
              // none and the listener is not called.
              if (std::optional<tuvel_nuvolk::models::Auth> account = auth.get_credential()) {
                refreshed(*account);
              }
            }
          });
  if (transport) builder.transport(std::move(*transport));
  return builder.build();
}

}  // namespace tuvel_library
