#pragma once

// The service's own times of the objects a sync run brings: each object's leaf time in the sync
// server's tree, the time of its last change there, shifted onto this machine's clock by the
// service clock's offset (library/sync/service_clock.h). While a `ServiceTimes` lives on a
// thread, a fetched copy written there takes its object's time as updated_at (never later than
// now) in place of the moment it is written. The copy's leaf then carries the time of the change
// it copies, and the service's next edit of the object, and any edit here, compare with it on
// one clock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "library/sync/leaf_id.h"
#include "library/util/timestamp.h"

namespace tuvel_library::jobs::sync {

class ServiceTimes {
 public:
  // By 10-byte leaf id.
  using ByLeaf = std::map<std::string, models::Timestamp>;

  explicit ServiceTimes(const ByLeaf& times);
  ~ServiceTimes();
  ServiceTimes(const ServiceTimes&) = delete;
  ServiceTimes& operator=(const ServiceTimes&) = delete;

  // Whether one lives on the calling thread.
  static bool active();
  // The object's time, when one lives on the calling thread and knows it.
  static std::optional<models::Timestamp> of(tuvel_library::sync::LeafKind kind,
                                             std::int64_t remote_id);

 private:
  const ByLeaf& times_;
  const ServiceTimes* outer_;
};

}  // namespace tuvel_library::jobs::sync
