/*
 * Turns the raw text of a request into name and value pairs or multipart parts. parse_form cuts at
 * '&' and at the first '=' before form_decode runs on each side, so an escaped "%26" or "%3D"
 * stays inside its value; field then looks a key up in those pairs. parse_multipart walks from one
 * boundary line to the next and gives none for a body that breaks off, whereas form decoding
 * cannot fail: a malformed escape stays as text.
 */
#include "fakes/service/form.h"

#include <cctype>

namespace tuvel_test::service {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `name="…"` in a header field's parameters.
std::optional<std::string> quoted_param(std::string_view header, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  std::size_t at = 0;
  while ((at = header.find(key, at)) != std::string_view::npos) {
    // Without this check a search for name would hit the tail of filename=", where the character
    // before is 'e'; such a hit is skipped and the search goes on.
    if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') {
      const std::size_t start = at + key.size();
      const std::size_t end = header.find('"', start);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(header.substr(start, end - start));
    }
    at += key.size();
  }
  return std::nullopt;
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

net::Fields parse_form(std::string_view text) {
  net::Fields out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // A pair with no '=' becomes a key with an empty value: "a&b=2" gives (a, "") and (b, "2").
    out.emplace_back(form_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

const std::string* field(const net::Fields& fields, std::string_view key) {
  for (const auto& [k, v] : fields) {
    // The pointer leads into fields, so it is good only while they live unchanged.
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<std::vector<Part>> parse_multipart(std::string_view content_type,
                                                 std::string_view body) {
  if (!content_type.starts_with("multipart/form-data")) return std::nullopt;
  const std::size_t b = content_type.find("boundary=");
  if (b == std::string_view::npos) return std::nullopt;
  std::string boundary(content_type.substr(b + 9));
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;

  std::vector<Part> parts;
  std::size_t at = body.find(delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  // At the top of each round, at stands on a delimiter, and the two bytes after it decide: dashes
  // end the body, a line break opens a part.
  while (true) {
    at += delimiter.size();
    if (body.substr(at, 2) == "--") return parts;
    if (body.substr(at, 2) != "\r\n") return std::nullopt;
    at += 2;
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) return std::nullopt;
    Part part;
    std::string_view head = body.substr(at, head_end - at);
    while (!head.empty()) {
      const std::size_t end = head.find("\r\n");
      const std::string_view line = head.substr(0, end);
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        if (name == "content-disposition") {
          part.name = quoted_param(value, "name").value_or("");
          part.file_name = quoted_param(value, "filename");
        } else if (name == "content-type") {
          part.content_type = std::string(value);
        }
      }
      if (end == std::string_view::npos) break;
      head.remove_prefix(end + 2);
    }
    const std::size_t data_at = head_end + 4;
    // The line break before a delimiter belongs to the delimiter, so both are searched for
    // together and the break stays out of the data.
    const std::size_t next = body.find("\r\n" + delimiter, data_at);
    if (next == std::string_view::npos) return std::nullopt;
    part.data = std::string(body.substr(data_at, next - data_at));
    parts.push_back(std::move(part));
    // Past that line break, so that at is on the delimiter's dashes again.
    at = next + 2;
  }
}

}  // namespace tuvel_test::service
