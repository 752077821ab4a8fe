// The file server's request-head parser, its end-of-head scanner and its Host check on arbitrary
// bytes. The first two bytes are the server's port, the third cuts the rest into the pieces in
// which a slow client would send it. No input may crash or read outside its bytes, the parts
// found must lie inside the input, and the scanner must find the same end however the bytes come.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/media/file_server/request_head.h"

namespace fs = tuvel_library::file_server;

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::size_t piece = 1 + data[2] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 3), size - 3);

  fs::HeadScanner whole;
  const auto end = whole.scan(bytes);
  fs::HeadScanner pieces;
  std::optional<std::size_t> found;
  for (std::size_t at = piece; !found; at += piece) {
    found = pieces.scan(bytes.substr(0, std::min(at, bytes.size())));
    if (at >= bytes.size()) break;
  }
  check(found == end);
  check(!end || *end <= bytes.size());

  const std::string_view head = end ? bytes.substr(0, *end) : bytes;
  if (auto parsed = fs::parse_request_head(head)) {
    check(!parsed->method.empty() && !parsed->path.empty());
    check(inside(parsed->method, head) && inside(parsed->path, head));
    check(parsed->field_count <= fs::kHeaderSlots);
    for (const fs::HeaderField& f : parsed->fields()) {
      check(!f.name.empty() && inside(f.name, head) && inside(f.value, head));
    }
    (void)parsed->single_field("host");
    (void)parsed->may_have_body();
    (void)fs::is_addressed_to(*parsed, port);
  }
  return 0;
}
