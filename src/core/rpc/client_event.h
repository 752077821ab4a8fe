#pragma once

// The "client" message group: the front end's life cycle ("started" is the start handshake) and
// its preference changes.

#include <string>
#include <variant>

#include "base/json/engine.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct ClientEvent {
  struct Started {
    bool operator==(const Started&) const = default;
  };
  // The changed preferences as the JSON text of an object, kept unread: the library applies it
  // as a partial update.
  struct SetPreferences {
    std::string prefs;
    bool operator==(const SetPreferences&) const = default;
  };
  struct EnterOfflineMode {
    bool operator==(const EnterOfflineMode&) const = default;
  };
  struct Quit {
    bool operator==(const Quit&) const = default;
  };

  std::variant<Started, SetPreferences, EnterOfflineMode, Quit> value;

  bool operator==(const ClientEvent&) const = default;
};

inline constexpr auto kClientEventGroup = json::method_group<ClientEvent>(
    "ClientEvent", json::unit<ClientEvent::Started>("started"),
    json::kind<ClientEvent::SetPreferences>(
        "set_preferences", json::field("prefs", &ClientEvent::SetPreferences::prefs, json::text)),
    json::unit<ClientEvent::EnterOfflineMode>("enter_offline_mode"),
    json::unit<ClientEvent::Quit>("quit"));

}  // namespace tuvel_core::rpc
