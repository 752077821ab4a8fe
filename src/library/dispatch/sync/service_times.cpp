#include "library/dispatch/sync/service_times.h"

#include <algorithm>

#include "library/util/time.h"

namespace tuvel_library::jobs::sync {
namespace {

thread_local const ServiceTimes* current = nullptr;

}  // namespace

ServiceTimes::ServiceTimes(const ByLeaf& times) : times_(times), outer_(current) { current = this; }

ServiceTimes::~ServiceTimes() { current = outer_; }

bool ServiceTimes::active() { return current != nullptr; }

std::optional<models::Timestamp> ServiceTimes::of(tuvel_library::sync::LeafKind kind,
                                                  std::int64_t remote_id) {
  if (current == nullptr) return std::nullopt;
  const auto it = current->times_.find(tuvel_library::sync::hash_id(kind, remote_id));
  if (it == current->times_.end()) return std::nullopt;
  // A copy is written now: no time of it is later (the estimate of the service's clock may be
  // a second off).
  return std::min(it->second, util::current_time());
}

}  // namespace tuvel_library::jobs::sync
