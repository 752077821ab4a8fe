#pragma once

// The one message type of the websocket channel to the sync server: a JSON object tagged by
// "type". The same value travels inside the core as the "message" of the library event "server"
// (the channel's own "connected" and "disconnected" included).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/engine.h"
#include "library/error/error.h"
#include "nuvolk/models/auth.h"

namespace tuvel_library::ws::protocol {

namespace json = tuvel_base::json;

// The kinds have no member initializers (see LibraryStatus); value-initialise them.
struct Message {
  struct Ping {
    bool operator==(const Ping&) const = default;
  };
  struct Pong {
    bool operator==(const Pong&) const = default;
  };
  // Ends the channel: the send loop answers it with a close frame, never as text.
  struct Close {
    bool operator==(const Close&) const = default;
  };
  // Made by the core itself when the channel comes up or goes down; never sent.
  struct Connected {
    bool operator==(const Connected&) const = default;
  };
  struct Disconnected {
    bool operator==(const Disconnected&) const = default;
  };
  struct Login {
    std::int64_t user_id;
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::string core_version;
    bool operator==(const Login&) const = default;
  };
  struct Sync {
    bool operator==(const Sync&) const = default;
  };
  struct SyncAuth {
    tuvel_nuvolk::models::Auth auth;
    bool operator==(const SyncAuth&) const = default;
  };
  struct PauseSync {
    bool operator==(const PauseSync&) const = default;
  };
  struct ResumeSync {
    bool operator==(const ResumeSync&) const = default;
  };
  struct RebuildHashTree {
    bool operator==(const RebuildHashTree&) const = default;
  };
  struct RepairHashTree {
    std::vector<std::string> leaves;
    bool operator==(const RepairHashTree&) const = default;
  };

  std::variant<Ping, Pong, Close, Connected, Disconnected, Login, Sync, SyncAuth, PauseSync,
               ResumeSync, RebuildHashTree, RepairHashTree>
      value;

  bool operator==(const Message&) const = default;

  // The value form: "type" first, then the kind's members in declared order (refresh_token is
  // always written, null when absent).
  json::Value to_json() const;
  // `to_json` as compact text.
  std::string encode() const;

  // From a value: an object whose "type" may stand anywhere, or the array [type, members...].
  static json::Result<Message> deserialize(json::Value&& value);
  // From a frame's text: exactly one JSON value, read with its members in document order (a
  // member given twice is an error).
  static std::expected<Message, error::Error> decode(std::string_view text);
};

}  // namespace tuvel_library::ws::protocol
