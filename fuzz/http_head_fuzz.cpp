// The HTTP response head rule and the header map on arbitrary bytes. The first byte picks the
// path and the field limit. A head: no input may crash; a head that reads has a status from 100
// to 599, at most the limit of fields, names that are lower-case tokens, values without white
// space at their ends, and written out again it reads back the same. The map: the rest is a list
// of operations (append, insert, look up), checked against a plain list of pairs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nuvolk/http/header_map.h"
#include "nuvolk/http/response_head.h"

namespace http = tuvel_nuvolk::http;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool lower_token(std::string_view name) {
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') return false;
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f || c == ':') {
      return false;
    }
  }
  return !name.empty();
}

bool blank(char c) { return c == ' ' || c == '\t'; }

void head(std::string_view bytes, std::size_t max_fields) {
  auto parsed = http::parse_response_head(bytes, max_fields);
  if (!parsed) {
    check(!parsed.error().empty());
    return;
  }
  check(parsed->status >= 100 && parsed->status <= 599);
  check(parsed->headers.size() <= max_fields);
  std::string text = "HTTP/1.1 " + std::to_string(parsed->status) + " Reason\r\n";
  for (const auto& [name, value] : parsed->headers.entries()) {
    check(lower_token(name));
    check(value.empty() || (!blank(value.front()) && !blank(value.back())));
    check(parsed->headers.get(name) != nullptr);
    text += name + ": " + value + "\r\n";
  }
  text += "\r\n";
  auto again = http::parse_response_head(text, max_fields);
  check(again.has_value() && again->status == parsed->status && again->headers == parsed->headers);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Operations: a byte (its low two bits the operation), a name length, the name, and for a write
// a value length and the value.
void header_map(std::string_view ops) {
  http::HeaderMap map;
  std::vector<std::pair<std::string, std::string>> model;
  auto take = [&](std::string_view& out) {
    if (ops.empty()) return false;
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::uint8_t>(ops[0]) % 16, ops.size() - 1);
    out = ops.substr(1, n);
    ops.remove_prefix(1 + n);
    return true;
  };
  while (!ops.empty()) {
    const int op = static_cast<std::uint8_t>(ops[0]) % 3;
    ops.remove_prefix(1);
    std::string_view name, value;
    if (!take(name)) break;
    if (op == 0 || op == 1) {
      if (!take(value)) break;
      if (op == 0) {
        map.append(name, std::string(value));
      } else {
        map.insert(name, std::string(value));
        std::erase_if(model, [&](const auto& e) { return e.first == lower(name); });
      }
      model.emplace_back(lower(name), std::string(value));
    }
    const std::string* got = map.get(name);
    const std::string* want = nullptr;
    for (const auto& e : model) {
      if (e.first == lower(name)) {
        want = &e.second;
        break;
      }
    }
    check((got == nullptr) == (want == nullptr) && (got == nullptr || *got == *want));
    check(map.contains(name) == (want != nullptr));
    check(map.entries() == model && map.size() == model.size() && map.empty() == model.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80) {
    header_map(bytes);
  } else {
    head(bytes, data[0] & 0x40 ? http::kMaxResponseFields : data[0] % 40);
  }
  return 0;
}
