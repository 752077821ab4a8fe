// The websocket frame reader and the handshake reply check on arbitrary server bytes. The first
// byte cuts the rest into the pieces in which the network would deliver it. No input may crash,
// hold more than the message limit, or give another outcome in pieces than in one go.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "library/sync/ws/frames.h"

namespace frames = tuvel_library::ws::frames;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The messages read, and whether the reader refused the bytes.
struct Outcome {
  std::vector<frames::Message> messages;
  bool refused = false;
  bool operator==(const Outcome&) const = default;
};

Outcome read_all(std::string_view bytes, std::size_t piece) {
  frames::Reader reader;
  Outcome out;
  for (std::size_t at = 0; at < bytes.size() && !out.refused; at += piece) {
    reader.feed(bytes.substr(at, piece));
    while (true) {
      auto m = reader.next();
      if (!m) {
        out.refused = true;
        break;
      }
      if (!*m) break;
      check((*m)->payload.size() <= frames::kMaxMessage);
      out.messages.push_back(std::move(**m));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  check(read_all(bytes, bytes.size() + 1) == read_all(bytes, piece));

  if (auto end = frames::head_end(bytes)) {
    check(*end <= bytes.size());
    (void)frames::check_handshake_reply(bytes.substr(0, *end), "dGhlIHNhbXBsZSBub25jZQ==");
  }
  return 0;
}
