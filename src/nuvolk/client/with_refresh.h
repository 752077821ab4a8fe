#pragma once

// The refresh-and-repeat rule, for the units that define the client's calls.

#include "nuvolk/client/client.h"

namespace tuvel_nuvolk::client {

template <class F>
auto Client::with_refresh(F&& call) const -> decltype(call()) {
  const TokenStore::Mark seen = inner_.tokens().mark();
  auto first = call();
  if (first || !auto_refresh_token_ || !first.error().is_token_refusal()) return first;
  if (auto refreshed = refresh_for_rule(seen); !refreshed) {
    return std::unexpected(std::move(refreshed.error()));
  }
  return call();
}

}  // namespace tuvel_nuvolk::client
