#pragma once

// The client side of the websocket protocol (RFC 6455) on bytes: the opening handshake, masked
// text and close frames, and a reader that joins fragments and tells the kinds of message apart.
// No I/O: the stream (stream.h) moves the bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "library/error/error.h"

namespace tuvel_library::ws::frames {

// A refusal of the protocol: a bad handshake reply or a frame the reader does not take.
struct FrameError {
  std::string what;

  std::string text() const { return what; }
  std::string debug() const { return "Protocol(" + error::debug_quoted(what) + ")"; }
};

// The largest message (all fragments together) and the largest control frame taken.
inline constexpr std::size_t kMaxMessage = std::size_t{1} << 20;
inline constexpr std::size_t kMaxControl = 125;
// The most bytes a handshake reply head may take.
inline constexpr std::size_t kMaxReplyHead = 16 * 1024;

// --- The opening handshake.

// 16 random bytes in Base64.
std::string make_key();
// Base64 of the SHA-1 of the key and the protocol's GUID: what the server must answer.
std::string accept_for(std::string_view key);
// The GET request of the handshake, with the standard's fields only. `host` is what the Host
// field carries (the port included when it is not the scheme's).
std::string handshake_request(std::string_view host, std::string_view path, std::string_view key);
// The size of the reply head at the start of `bytes` (up to and including its blank line), or
// none while it has not ended.
std::optional<std::size_t> head_end(std::string_view bytes);
// Checks a whole reply head: status 101, "Upgrade: websocket", a "Connection" naming "upgrade",
// the accept value for `key`, and no extension or sub-protocol (none was asked).
std::expected<void, FrameError> check_handshake_reply(std::string_view head, std::string_view key);

// --- Writing.

enum class Opcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

using Mask = std::array<std::uint8_t, 4>;
Mask random_mask();

// One final frame with its payload masked by `mask` (every client frame is masked).
std::string encode_frame(Opcode opcode, std::string_view payload, Mask mask);
inline std::string text_frame(std::string_view text, Mask mask) {
  return encode_frame(Opcode::Text, text, mask);
}
// A close frame without status code or reason.
inline std::string close_frame(Mask mask) { return encode_frame(Opcode::Close, {}, mask); }

// XORs `bytes` in place with the mask, starting at key position `offset`.
void apply_mask(char* bytes, std::size_t size, Mask mask, std::size_t offset = 0);

// --- Reading.

struct Message {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind;
  std::string payload;

  // "Text(12 bytes)", for log lines.
  std::string debug() const;
  bool operator==(const Message&) const = default;
};

// Takes the server's bytes as they come and gives whole messages: data frames joined across
// fragments, control frames (which may stand between fragments) as they end. Refused: a
// message over `kMaxMessage`, a control frame over `kMaxControl` or fragmented, a masked frame,
// reserved bits, an unknown opcode, a continuation without a message begun or a new message
// before the last one ended. After a refusal the reader refuses everything.
class Reader {
 public:
  explicit Reader(std::size_t max_message = kMaxMessage) : max_message_(max_message) {}

  void feed(std::string_view bytes);
  // The next whole message, none while more bytes are needed, or the refusal.
  std::expected<std::optional<Message>, FrameError> next();
  // Bytes of a frame or fragments of a message are held: the server is in the middle of one.
  bool mid_message() const { return pos_ < buf_.size() || fragments_; }

 private:
  std::size_t max_message_;
  std::string buf_;
  std::size_t pos_ = 0;
  // The kind and the joined payload of a fragmented message under way.
  std::optional<Message::Kind> fragments_;
  std::string joined_;
  std::optional<FrameError> failed_;
};

}  // namespace tuvel_library::ws::frames

namespace tuvel_library::error {
template <>
struct KindOf<ws::frames::FrameError> : std::integral_constant<Kind, Kind::WebSocket> {};
}  // namespace tuvel_library::error
