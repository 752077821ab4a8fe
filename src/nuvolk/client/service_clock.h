#pragma once

// The service's clock as this machine sees it. The service checks the time its token requests
// are signed with against its own clock, and its sync server stamps its leaves with it, while the
// library stamps its edits with this machine's; the two may be hours apart (a desktop with a
// wrong clock or zone). Every reply of the API and of the sync server carries a Date header, read
// between the moment the request left and the moment its reply arrived:
//
//   date <= service time at the reply < date + 1 s,   sent <= local time at the reply <= received
//
// so the offset (service time − local time) lies in (date − received, date + 1 s − sent]. The
// clock keeps the intersection of these intervals over the replies it has seen, which narrows to
// well under the header's one-second resolution after a few replies; a reply whose interval does
// not meet the kept one (either clock was set meanwhile) starts it afresh. The estimate is the
// middle of the kept interval. Before any reply the offset is 0.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tuvel_nuvolk::client {

// An HTTP date in the fixed form "Sun, 06 Nov 1994 08:49:37 GMT", in seconds since the Unix
// epoch; none for any other text.
std::optional<std::int64_t> parse_http_date(std::string_view text);

class ServiceClock {
 public:
  using Time = std::chrono::system_clock::time_point;

  // The process's clock of the service, which the replies of the API client and of the sync
  // server feed.
  static ServiceClock& shared();

  // A reply whose Date header said `date` (none: the reply had no readable one), for a request
  // sent at `sent` whose reply arrived at `received`, both on this machine's clock. An offset of
  // more than a year either way is no clock anyone runs and is ignored.
  void observe(const std::string* date, Time sent, Time received);
  void observe(std::int64_t date, Time sent, Time received);

  // Service time − local time, in whole seconds (rounded to the nearest), 0 before any reply.
  std::int64_t offset_seconds() const;

 private:
  mutable std::mutex mutex_;
  // The offset's interval, in nanoseconds: lower (excluded), upper (included).
  std::optional<std::pair<std::int64_t, std::int64_t>> bounds_;
};

}  // namespace tuvel_nuvolk::client
