/*
 * Reads "load" notifications into a LoadEvent by way of a constant descriptor table, to which
 * deserialize passes the members unchanged.
 */
#include "core/rpc/load_event.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

// Offsets go through json::id into a signed 64-bit field, while the page number goes through
// json::usize into an unsigned one.
constexpr auto kLoadEventGroup = json::method_group<LoadEvent>(
    "LoadEvent", json::unit<LoadEvent::More>("more"),
    json::kind<LoadEvent::Before>("before",
                                  json::field("offset", &LoadEvent::Before::offset, json::id)),
    json::kind<LoadEvent::After>("after",
                                 json::field("offset", &LoadEvent::After::offset, json::id)),
    json::kind<LoadEvent::Page>("page", json::field("page", &LoadEvent::Page::page, json::usize)));

}  // namespace

json::Result<LoadEvent> LoadEvent::deserialize(json::Object&& members) {
  return kLoadEventGroup.read(std::move(members));
}

}  // namespace tuvel_core::rpc
