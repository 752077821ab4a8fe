/*
 * Writes replies to a connection. Both `respond_buffer` overloads and `respond_file` put the head
 * from `reply_head` before their body, while the two error replies are sent as ready-made
 * constants. All of them pass the connection's result through `written`, so callers see one error
 * type.
 */
#include "library/media/file_server/reply.h"

#include <fmt/format.h>

#include <ctime>

namespace tuvel_library::file_server {
namespace {

// Indexed directly by `tm_wday`, where 0 is Sunday, and `kMonths` by `tm_mon`, where 0 is January,
// so the order of both tables is fixed.
constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Turns the system's error code into the library's error and keeps the code as its cause, which
// `shown` looks for.
std::expected<void, error::Error> written(std::expected<void, std::error_code> result) {
  if (!result) return std::unexpected(error::Error(result.error()));
  return {};
}

}  // namespace

// Uses `gmtime_r`, which fills the caller's own structure, because pool threads may format dates
// at the same time and `gmtime` shares one buffer. `tm_year` counts from 1900, so 94 prints as
// 1994.
std::string http_date(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday], utc.tm_mday,
                     kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string reply_head(std::size_t length, std::string_view content_type,
                       std::chrono::system_clock::time_point now) {
  // Both dates change once a second: each thread formats them once for that second.
  struct Dates {
    // No present-day clock gives -1, so a thread's first call fills in the dates.
    std::time_t second = -1;
    std::string date;
    std::string expires;
  };
  thread_local Dates dates;
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  if (second != dates.second) {
    // Both dates start from the same whole second, which keeps `Expires` exactly `max-age` after
    // `Date`: 1 January gives 31 January at the same time of day.
    const auto whole = std::chrono::system_clock::from_time_t(second);
    dates = Dates{second, http_date(whole), http_date(whole + kMaxAge)};
  }
  return fmt::format(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: {}\r\n"
      "Content-Length: {}\r\n"
      "Cache-Control: public, max-age={}\r\n"
      "Expires: {}\r\n"
      "Date: {}\r\n"
      "Connection: close\r\n"
      "\r\n",
      content_type, length, kMaxAge.count(), dates.expires, dates.date);
}

std::expected<void, error::Error> respond_buffer(Connection& connection, std::string_view body,
                                                 std::string_view content_type) {
  const std::string head = reply_head(body.size(), content_type, std::chrono::system_clock::now());
  return written(connection.write_all(head, body));
}

// Views the same bytes as characters, without a copy, and leaves the work to the other overload.
std::expected<void, error::Error> respond_buffer(Connection& connection,
                                                 std::span<const std::uint8_t> body,
                                                 std::string_view content_type) {
  return respond_buffer(connection,
                        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                        content_type);
}

// `length` goes into the head before any of the file is sent, so it must be the size of this open
// file, as `serve_file` measures it.
std::expected<void, error::Error> respond_file(Connection& connection, int file,
                                               std::size_t length, std::string_view content_type) {
  const std::string head = reply_head(length, content_type, std::chrono::system_clock::now());
  return written(connection.write_file(head, file, length));
}

std::expected<void, error::Error> respond_not_found(Connection& connection) {
  return written(connection.write_all(kNotFoundReply));
}

std::expected<void, error::Error> respond_server_error(Connection& connection) {
  return written(connection.write_all(kServerErrorReply));
}

// The cause is null when the error carries no system error code; its own text then stands alone.
std::string shown(const error::Error& e) {
  if (const auto* cause = e.cause<std::error_code>()) {
    return e.text() + ": " + error::CauseFormat<std::error_code>::text(*cause);
  }
  return e.text();
}

}  // namespace tuvel_library::file_server
