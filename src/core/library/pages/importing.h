#pragma once

// The page shown while the library is imported: it asks for the signed-in user's information and
// shows the answer as its props.

#include "core/router/page.h"

namespace tuvel_core::library::pages::importing {

namespace json = tuvel_base::json;
using router::page::Page;
using router::route::Route;

class ImportingPage final : public Page {
 public:
  // The token of its one request, addressed to its route.
  static constexpr std::uint64_t kUserInfoToken = 1;

  // Starts the user-information request on the sign-in pool.
  void initialize(EventContext& ctx, const Route& route) override;
  // The answer replaces the route's whole props entry; a failure leaves them as they are.
  void on_data(EventContext& ctx, const Route& route, std::uint64_t token,
               json::Value data) override;
};

}  // namespace tuvel_core::library::pages::importing
