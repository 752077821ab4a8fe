#pragma once

// The replies of the file server: the two fixed ones, each one block of bytes without a length
// (the client reads to the close), and the successful reply with its exact length and its cache
// headers.

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "library/error/error.h"
#include "library/media/file_server/connection.h"

namespace tuvel_library::file_server {

inline constexpr std::string_view kNotFoundReply =
    "HTTP/1.1 404 Not Found\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "\r\n"
    "<html><body>404 - File Not Found</body></html>\r\n";

inline constexpr std::string_view kServerErrorReply =
    "HTTP/1.1 500 Internal Server Error\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "\r\n"
    "<html><body>500 - Server Error</body></html>\r\n";

// How long a client may keep a picture: 30 days.
inline constexpr std::chrono::seconds kMaxAge{2'592'000};

// "Sun, 06 Nov 1994 08:49:37 GMT": English names whatever the locale.
std::string http_date(std::chrono::system_clock::time_point when);

// The head of a successful reply at `now`: status, type, length, cache headers, close.
std::string reply_head(std::size_t length, std::string_view content_type,
                       std::chrono::system_clock::time_point now);

// Writes the successful reply: head, then exactly the body. A write failure is an IoError.
std::expected<void, error::Error> respond_buffer(Connection& connection,
                                                 std::span<const std::uint8_t> body,
                                                 std::string_view content_type);
std::expected<void, error::Error> respond_buffer(Connection& connection, std::string_view body,
                                                 std::string_view content_type);

// The successful reply with the `length` bytes of the open `file`, which it takes over (and
// closes): sent from the disk, never read into memory.
std::expected<void, error::Error> respond_file(Connection& connection, int file,
                                               std::size_t length, std::string_view content_type);

std::expected<void, error::Error> respond_not_found(Connection& connection);
std::expected<void, error::Error> respond_server_error(Connection& connection);

// An error with its cause, as "Error handling request: " logs it: an IO error's own text names
// none.
std::string shown(const error::Error& e);

}  // namespace tuvel_library::file_server
