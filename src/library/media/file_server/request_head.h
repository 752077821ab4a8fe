#pragma once

// The head of one HTTP/1 request, parsed in place: the request line and at most `kHeaderSlots`
// header fields, each a view into the caller's bytes. No body framing: the file server answers
// one request per connection and never reads a body. Stands on the standard library alone, so
// that the fuzz target builds it without the rest of the library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tuvel_library::file_server {

inline constexpr std::size_t kHeaderSlots = 16;

struct HeaderField {
  std::string_view name;
  std::string_view value;  // without the white space around it
};

// How the header fields ended.
enum class FieldsEnd {
  Complete,   // at the empty line that ends the head
  Partial,    // the bytes ended first (a last line without its line feed is not read)
  TooMany,    // a field beyond the slots: the first `kHeaderSlots` are kept
  Malformed,  // a line that is not a field: the fields before it are kept
};

struct RequestHead {
  std::string_view method;
  std::string_view path;  // the request target exactly as sent
  int minor_version = 1;  // HTTP/1.x
  std::array<HeaderField, kHeaderSlots> slots{};
  std::size_t field_count = 0;
  FieldsEnd fields_end = FieldsEnd::Partial;

  std::span<const HeaderField> fields() const { return {slots.data(), field_count}; }
  // The value of the one field called `name` (ASCII letter case ignored); none when the field is
  // absent or given more than once.
  std::optional<std::string_view> single_field(std::string_view name) const;
  // A body may follow: a Content-Length other than "0", a Transfer-Encoding, or fields that were
  // not all read.
  bool may_have_body() const;
};

// Finds the end of a head in bytes that arrive in pieces: just after the first line (ended by a
// line feed) that is exactly CRLF and is not the head's first line.
class HeadScanner {
 public:
  // `bytes` is everything received so far (the earlier bytes unchanged); the head's length once
  // its end is there.
  std::optional<std::size_t> scan(std::string_view bytes);

 private:
  std::size_t scanned_ = 0;
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
};

// None when the bytes hold no complete, well-formed request line ("GET /path HTTP/1.1", ended by
// CRLF or LF; empty lines before it are skipped). Field lines are "name: value"; a folded line,
// white space before the colon or a control character in a value makes the fields Malformed.
std::optional<RequestHead> parse_request_head(std::string_view bytes);

// The head names the server on `port` on this machine: exactly one Host field,
// "127.0.0.1:<port>" or "localhost:<port>" (the name in any letter case), and fields that
// parsed. A web page that rebinds its own host name to the loopback address is refused.
bool is_addressed_to(const RequestHead& head, std::uint16_t port);

}  // namespace tuvel_library::file_server
