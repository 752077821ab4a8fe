#pragma once

// The "client" message group: the front end's life cycle ("started" is the start handshake) and
// its preference changes.

#include <string>
#include <variant>

#include "base/json/error.h"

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

  // "method" and "params" from the members of a notification.
  static json::Result<ClientEvent> deserialize(json::Object&& members);

  bool operator==(const ClientEvent&) const = default;
};

}  // namespace tuvel_core::rpc
