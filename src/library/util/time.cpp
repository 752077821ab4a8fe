#include "library/util/time.h"

#include <chrono>

namespace tuvel_library::util {

models::Timestamp current_time() {
  // Any second a system clock can show is in range.
  return *models::Timestamp::from_unix(current_timestamp());
}

std::int64_t current_timestamp() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

}  // namespace tuvel_library::util
