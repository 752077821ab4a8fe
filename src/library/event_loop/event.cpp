#include "library/event_loop/event.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/json/ids.h"

namespace tuvel_library::event_loop {
namespace {

using E = Event;

struct Param {
  std::string_view key;
  json::Value value;
};

// Built in memory: members in key order.
json::Object params(std::initializer_list<Param> fields) {
  json::Object out;
  out.reserve(fields.size());
  for (const Param& f : fields) out.emplace_back(std::string(f.key), f.value);
  std::sort(out.begin(), out.end(),
            [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return out;
}

json::Value id(std::int64_t id) { return json::i64_as_str(id); }

json::Value text_list(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

json::Object write(const E::SyncAuth& e) { return params({{"auth", e.auth.to_json()}}); }
json::Object write(const E::Server& e) { return params({{"message", e.message.to_json()}}); }
json::Object write(const E::Synced& e) {
  return params(
      {{"gets", e.gets}, {"deletes", e.deletes}, {"posts", e.posts}, {"locals", e.locals}});
}
json::Object write(const E::HostsChanged& e) { return params({{"hosts", e.hosts.to_json()}}); }
json::Object write(const E::TaskProgress& e) {
  return params({{"task_id", id(e.task_id)},
                 {"name", e.name},
                 {"total", e.total},
                 {"done", e.done},
                 {"error", e.error ? json::Value(*e.error) : json::Value()}});
}
json::Object write(const E::MasterFetchProgress& e) {
  return params({{"pin_id", id(e.pin_id)}, {"total", e.total}, {"done", e.done}});
}
json::Object write(const E::UpdateSelection& e) {
  return params({{"op", name(e.op)}, {"ids", text_list(e.ids)}});
}
json::Object write(const E::PinCreated& e) { return params({{"pin_id", id(e.pin_id)}}); }
json::Object write(const E::PinDeleted& e) { return params({{"pin_id", id(e.pin_id)}}); }
json::Object write(const E::PinUpdated& e) { return params({{"pin_id", id(e.pin_id)}}); }
json::Object write(const E::BoardCreated& e) { return params({{"board_id", id(e.board_id)}}); }
json::Object write(const E::BoardDeleted& e) { return params({{"board_id", id(e.board_id)}}); }
json::Object write(const E::BoardUpdated& e) { return params({{"board_id", id(e.board_id)}}); }
json::Object write(const E::VboardCreated& e) { return params({{"vboard_id", id(e.vboard_id)}}); }
json::Object write(const E::VboardUpdated& e) { return params({{"vboard_id", id(e.vboard_id)}}); }
json::Object write(const E::VboardDeleted& e) { return params({{"vboard_id", id(e.vboard_id)}}); }
template <class VboardPin>
json::Object write_vboard_pin(const VboardPin& e) {
  return params({{"vboard_id", id(e.vboard_id)}, {"pin_id", id(e.pin_id)}});
}
json::Object write(const E::VboardPinCreated& e) { return write_vboard_pin(e); }
json::Object write(const E::VboardPinUpdated& e) { return write_vboard_pin(e); }
json::Object write(const E::VboardPinDeleted& e) { return write_vboard_pin(e); }
json::Object write(const E::CollectionCreated& e) {
  return params({{"collection_id", id(e.collection_id)}});
}
json::Object write(const E::CollectionDeleted& e) {
  return params({{"collection_id", id(e.collection_id)}});
}
json::Object write(const E::CollectionUpdated& e) {
  return params({{"collection_id", id(e.collection_id)}});
}
json::Object write(const E::TagCreated& e) { return params({{"tag_name", e.tag_name}}); }
json::Object write(const E::TagDeleted& e) { return params({{"tag_name", e.tag_name}}); }
json::Object write(const E::TagUpdated& e) {
  return params({{"old_name", e.old_name}, {"new_name", e.new_name}});
}
json::Object write(const E::PinCreationFailed&) { return {}; }
// The one id written as a number.
json::Object write(const E::RemotePinCreationFailed& e) { return params({{"id", e.id}}); }
json::Object write(const E::PinDuplicated& e) {
  return params({{"ids", json::vec_i64_as_str(e.ids)}});
}

}  // namespace

std::string_view Event::method() const { return kEventGroup.names()[value.index()]; }

json::Value Event::serialize() const {
  json::Object out;
  out.reserve(2);
  out.emplace_back("method", method());
  out.emplace_back("params", std::visit([](const auto& kind) { return write(kind); }, value));
  return out;
}

json::Result<Event> Event::deserialize(json::Value&& value) {
  return kEventGroup.read(std::move(value));
}

}  // namespace tuvel_library::event_loop
