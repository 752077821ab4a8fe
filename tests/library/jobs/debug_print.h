#pragma once

// The job records show their debug text in failed checks.

#include <ostream>

namespace tuvel_library::jobs {
template <class T>
requires requires(const T& t) { t.debug(); }
void PrintTo(const T& record, std::ostream* out) { *out << record.debug(); }
}  // namespace tuvel_library::jobs
