/*
 * Publishes a constant total of zero as the page's state, ignoring the inspector flag.
 */
#include "core/library/pages/index.h"

namespace tuvel_core::library::pages::index {

void IndexPage::sync_state(EventContext& ctx, const Route& route, bool) {
  json::Object props;
  props.emplace_back("total", 0);
  merge(ctx, route, std::move(props));
}

}  // namespace tuvel_core::library::pages::index
