/*
 * Finds where a request's head ends and splits it into a request line and header fields.
 * HeadScanner::scan is called again as bytes arrive and tells when the head is there;
 * parse_request_head walks it with next_line, giving the first non-empty line to
 * parse_request_line and the later ones to parse_field. The results are views, so the caller's
 * buffer must stay alive and unmoved as long as the RequestHead is used. single_field,
 * may_have_body and is_addressed_to work from the parsed result alone.
 */
#include "library/media/file_server/request_head.h"

#include <string>

namespace tuvel_library::file_server {
namespace {

// RFC 9110 token characters.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Visible ASCII: what a request target may hold.
bool is_target_char(unsigned char c) { return c > 0x20 && c < 0x7f; }

// Field content: visible ASCII, space, tab and bytes above ASCII.
bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

bool is_ows(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The next line without its line end (CRLF or LF), and where the line after it begins; none when
// no line feed follows.
struct Line {
  std::string_view text;
  std::size_t next;
};
std::optional<Line> next_line(std::string_view bytes, std::size_t at) {
  const std::size_t lf = bytes.find('\n', at);
  if (lf == std::string_view::npos) return std::nullopt;
  std::size_t end = lf;
  // With "a\r\n" read from 0, the line feed is at 2, the text is "a" and the next line begins at
  // 3. Testing end > at keeps the look back inside this line when it is empty.
  if (end > at && bytes[end - 1] == '\r') --end;
  return Line{bytes.substr(at, end - at), lf + 1};
}

// "METHOD SP target SP HTTP/1.d"
bool parse_request_line(std::string_view line, RequestHead& head) {
  std::size_t i = 0;
  while (i < line.size() && is_tchar(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 0 || i >= line.size() || line[i] != ' ') return false;
  head.method = line.substr(0, i);
  const std::size_t target_at = ++i;
  while (i < line.size() && is_target_char(static_cast<unsigned char>(line[i]))) ++i;
  // Just one space may separate the parts: a second one is no target character, so the target
  // would be empty and the line refused. In "GET /a.png HTTP/1.1" the target runs from 4 up to 10
  // and the version starts at 11.
  if (i == target_at || i >= line.size() || line[i] != ' ') return false;
  head.path = line.substr(target_at, i - target_at);
  const std::string_view version = line.substr(i + 1);
  if (version.size() != 8 || !version.starts_with("HTTP/1.")) return false;
  if (version[7] != '0' && version[7] != '1') return false;
  head.minor_version = version[7] - '0';
  return true;
}

std::optional<HeaderField> parse_field(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_tchar(static_cast<unsigned char>(line[i]))) ++i;
  // The first colon must touch the name; later ones belong to the value, as in "Host:
  // localhost:8080".
  if (i == 0 || i >= line.size() || line[i] != ':') return std::nullopt;
  const std::string_view name = line.substr(0, i);
  std::string_view value = line.substr(i + 1);
  for (char c : value) {
    if (!is_value_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  while (!value.empty() && is_ows(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_ows(value.back())) value.remove_suffix(1);
  return HeaderField{name, value};
}

}  // namespace

std::optional<std::size_t> HeadScanner::scan(std::string_view bytes) {
  for (; scanned_ < bytes.size(); ++scanned_) {
    if (bytes[scanned_] != '\n') continue;
    // A line of just CRLF has its line feed one past its start. For "GET / HTTP/1.1\r\n\r\n" the
    // first line feed is at 15 and sets line_start_ to 16; the second is at 17, so the head's
    // length is 18.
    const bool crlf = scanned_ == line_start_ + 1 && bytes[line_start_] == '\r';
    if (crlf && lines_ > 0) return ++scanned_;
    ++lines_;
    line_start_ = scanned_ + 1;
  }
  return std::nullopt;
}

std::optional<std::string_view> RequestHead::single_field(std::string_view name) const {
  std::optional<std::string_view> found;
  for (const HeaderField& field : fields()) {
    if (!equal_ignoring_case(field.name, name)) continue;
    if (found) return std::nullopt;
    found = field.value;
  }
  return found;
}

bool RequestHead::may_have_body() const {
  if (fields_end != FieldsEnd::Complete) return true;
  for (const HeaderField& field : fields()) {
    if (equal_ignoring_case(field.name, "transfer-encoding")) return true;
    if (equal_ignoring_case(field.name, "content-length") && field.value != "0") return true;
  }
  return false;
}

std::optional<RequestHead> parse_request_head(std::string_view bytes) {
  RequestHead head;
  std::size_t at = 0;
  std::optional<Line> line;
  while ((line = next_line(bytes, at)) && line->text.empty()) at = line->next;
  // Only here does parsing fail outright; trouble in the fields is recorded in fields_end and the
  // request line is still returned.
  if (!line || !parse_request_line(line->text, head)) return std::nullopt;
  at = line->next;
  while (true) {
    line = next_line(bytes, at);
    if (!line) {
      head.fields_end = FieldsEnd::Partial;
      break;
    }
    at = line->next;
    if (line->text.empty()) {
      head.fields_end = FieldsEnd::Complete;
      break;
    }
    // A line beginning with white space continues the one before (obsolete folding): refused.
    const std::optional<HeaderField> field = parse_field(line->text);
    if (!field) {
      head.fields_end = FieldsEnd::Malformed;
      break;
    }
    // Checked once the line is known to be a field: 16 fields and then the empty line are
    // Complete, a valid 17th gives TooMany and a broken 17th gives Malformed.
    if (head.field_count == kHeaderSlots) {
      head.fields_end = FieldsEnd::TooMany;
      break;
    }
    head.slots[head.field_count++] = *field;
  }
  return head;
}

bool is_addressed_to(const RequestHead& head, std::uint16_t port) {
  if (head.fields_end == FieldsEnd::Malformed) return false;
  const std::optional<std::string_view> host = head.single_field("host");
  if (!host) return false;
  // For port 8080 the suffix is ":8080", which leaves "localhost" of "localhost:8080". A Host
  // without a port does not match, whichever port is asked for.
  const std::string suffix = ":" + std::to_string(port);
  if (!host->ends_with(suffix)) return false;
  const std::string_view name = host->substr(0, host->size() - suffix.size());
  return name == "127.0.0.1" || equal_ignoring_case(name, "localhost");
}

}  // namespace tuvel_library::file_server
