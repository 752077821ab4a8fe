/*
 * Reads "page" notifications into a PageEvent, joining the shared filter kinds with two paging
 * signals.
 */
#include "core/rpc/page_event.h"

#include "core/rpc/filter_kinds.h"

namespace tuvel_core::rpc {
namespace {

// A wire name changed in filter_kinds.h changes for the "routing" group too.
constexpr auto kPageEventGroup = json::method_group<PageEvent>(
    "PageEvent", kAddFiltersKind, kSetFiltersKind, kDelFiltersKind, kClearFiltersKind,
    json::unit<PageEvent::Next>("next"), json::unit<PageEvent::Prev>("prev"));

}  // namespace

json::Result<PageEvent> PageEvent::deserialize(json::Object&& members) {
  return kPageEventGroup.read(std::move(members));
}

}  // namespace tuvel_core::rpc
