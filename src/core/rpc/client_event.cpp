/*
 * Reads "client" notifications into a ClientEvent through one constant descriptor table. Of its
 * four methods, only "set_preferences" carries a field; the other three are plain signals.
 */
#include "core/rpc/client_event.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

// "prefs" is read as text, so an object nested inside it is not parsed at this stage.
constexpr auto kClientEventGroup = json::method_group<ClientEvent>(
    "ClientEvent", json::unit<ClientEvent::Started>("started"),
    json::kind<ClientEvent::SetPreferences>(
        "set_preferences", json::field("prefs", &ClientEvent::SetPreferences::prefs, json::text)),
    json::unit<ClientEvent::EnterOfflineMode>("enter_offline_mode"),
    json::unit<ClientEvent::Quit>("quit"));

}  // namespace

json::Result<ClientEvent> ClientEvent::deserialize(json::Object&& members) {
  return kClientEventGroup.read(std::move(members));
}

}  // namespace tuvel_core::rpc
