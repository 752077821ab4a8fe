#pragma once

// The machine's wall-clock time, to and from the UTC timestamps the library stores. Every
// conversion uses the zone's offset in force at that instant, so a date on the far side of a
// daylight-saving change keeps its own offset.

#include <cstdint>

#include "library/util/timestamp.h"

namespace tuvel_library::store {

// Local time minus UTC at the instant `utc`, in seconds.
std::int32_t utc_offset_at(const models::Timestamp& utc);

// The wall-clock reading at `utc`, fraction kept.
models::Timestamp to_local(const models::Timestamp& utc);

// The instant whose wall-clock reading is `local`. A reading that occurs twice (clocks set back)
// gives the earlier instant; a reading that clocks skip (set forward) gives the instant as far
// after the change as the reading lies after the start of the skipped stretch.
models::Timestamp from_local(const models::Timestamp& local);

// Converts many instants, asking the zone once per minute met: offsets only change on whole
// minutes.
class LocalClock {
 public:
  models::Timestamp to_local(const models::Timestamp& utc);

 private:
  std::int64_t minute_ = 0;
  std::int32_t offset_ = 0;
  bool known_ = false;
};

}  // namespace tuvel_library::store
