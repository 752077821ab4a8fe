// The pins page's actions: the pin actions over the page's own selection.

#include "core/event_context.h"
#include "core/library/actions/factory.h"
#include "core/library/pages/pins.h"
#include "core/rpc/action_event.h"

namespace tuvel_core::library::pages::pins {

std::unique_ptr<actions::Action> PinsPage::create_action(EventContext& ctx, const Route& route,
                                                         const rpc::ActionEvent& event) {
  rpc::ActionEvent message = event;
  return actions::create_pin_action(message, [&](std::vector<std::int64_t> pin_ids) {
    return get_pin_selection(ctx, route, pin_ids);
  });
}

}  // namespace tuvel_core::library::pages::pins
