#pragma once

// The page shown while no account is signed in.

#include "core/router/page.h"

namespace tuvel_core::library::pages::index {

namespace json = tuvel_base::json;
using router::page::Page;
using router::route::Route;

class IndexPage final : public Page {
 public:
  // Merges {"total": 0} into the route's props.
  void sync_state(EventContext& ctx, const Route& route, bool with_inspector) override;
};

}  // namespace tuvel_core::library::pages::index
