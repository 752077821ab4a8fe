#pragma once

// Changes brought from the service. While a `FromService` lives on a thread, every change-log row
// that thread's statements write is noted under the id_cache list `kFromServiceKey`, by the same
// statement: the note is on disk exactly when its row is. The change log keeps such a row's local
// follow-ups but does not send the change back to the service, which has it already (an echo
// would also carry this copy over any newer edit made there since). A later local edit of the
// same object writes a row of its own, unnoted.

#include <cstdint>
#include <expected>

#include "library/store/connection.h"

namespace tuvel_library::store {

inline constexpr std::int16_t kFromServiceKey = 3;

class FromService {
 public:
  FromService();
  ~FromService();
  FromService(const FromService&) = delete;
  FromService& operator=(const FromService&) = delete;

  // Whether one lives on the calling thread.
  static bool active();
};

// Makes the connection note the rows: a function and a temporary trigger of this connection
// alone, nothing stored in the file.
std::expected<void, SqlError> note_changes_from_service(Connection& conn);

}  // namespace tuvel_library::store
