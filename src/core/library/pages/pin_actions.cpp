// The single-pin page's actions: the pin actions over the message's pins, else the shown pin.

#include <variant>
#include <vector>

#include "core/event_context.h"
#include "core/library/actions/factory.h"
#include "core/library/pages/pin.h"
#include "core/rpc/action_event.h"

namespace tuvel_core::library::pages::pin {

namespace {

using E = rpc::ActionEvent;

// What the page builds: the pin actions that make sense for one pin.
bool for_one_pin(const E& event) {
  return std::holds_alternative<E::MovePin>(event.value) ||
         std::holds_alternative<E::DeletePin>(event.value) ||
         std::holds_alternative<E::AddPinTags>(event.value) ||
         std::holds_alternative<E::UpdatePinTags>(event.value) ||
         std::holds_alternative<E::UpdatePinDescription>(event.value) ||
         std::holds_alternative<E::UpdatePinLink>(event.value) ||
         std::holds_alternative<E::DownloadMaster>(event.value) ||
         std::holds_alternative<E::CopyMasters>(event.value);
}

}  // namespace

std::unique_ptr<actions::Action> PinPage::create_action(EventContext&, const Route&,
                                                        const rpc::ActionEvent& event) {
  if (!for_one_pin(event)) return nullptr;
  rpc::ActionEvent message = event;
  return actions::create_pin_action(message, [this](std::vector<std::int64_t> pin_ids) {
    if (pin_ids.empty() && pin_) pin_ids.push_back(pin_->id);
    return selection::PinSelection::include(std::move(pin_ids));
  });
}

}  // namespace tuvel_core::library::pages::pin
