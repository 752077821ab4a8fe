/*
 * Builds and checks the opening handshake, encodes outgoing frames and parses incoming ones. The
 * key from make_key goes into handshake_request and has to be kept, since check_handshake_reply
 * works out the expected answer from it through accept_for. The bytes behind the reply head found
 * by head_end already belong to Reader: feed appends them to a buffer, and next is to be called
 * until it gives none, because one feed can complete several messages. Reader takes no lock, so
 * only one thread at a time may use it.
 */
#include "library/sync/ws/frames.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cstring>

#include "base/panic.h"
#include "base/text/base64.h"
#include "library/util/sha1.h"
#include "nuvolk/http/header_map.h"
#include "nuvolk/http/response_head.h"

namespace tuvel_library::ws::frames {
namespace {

// Fixed by RFC 6455: with another value the answer of a conforming server would no longer match
// accept_for.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// RAND_bytes reports success with 1 alone. Any other result ends in a panic, so no key or mask is
// ever made from an unfilled buffer.
void random_bytes(unsigned char* into, int size) {
  if (RAND_bytes(into, size) != 1) tuvel_base::panic("No random bytes for the websocket");
}

// The comma-separated tokens of a field value, compared without regard to case.
bool has_token(std::string_view value, std::string_view token) {
  // Only the field's part is lowered, so `token` must be given in lower case. "keep-alive,
  // Upgrade" gives "keep-alive", then "upgrade", which matches; "upgraded" would not, as whole
  // tokens are compared.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view part = value.substr(0, comma);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (tuvel_nuvolk::http::to_lower_ascii(part) == token) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::unexpected<FrameError> refuse(std::string what) {
  return std::unexpected(FrameError{std::move(what)});
}

// Bit 3 marks the control opcodes: Close (0x8), Ping (0x9) and Pong (0xA) have it, while 0x0 to
// 0x2 do not.
bool is_control(std::uint8_t opcode) { return (opcode & 0x8) != 0; }

}  // namespace

std::string make_key() {
  unsigned char nonce[16];
  random_bytes(nonce, sizeof nonce);
  return tuvel_base::base64_encode(std::span<const unsigned char>(nonce, sizeof nonce));
}

std::string accept_for(std::string_view key) {
  util::Sha1 digest;
  // The key goes in as its Base64 text, not as the 16 bytes behind it; two updates hash the same
  // as the joined string.
  digest.update(key);
  digest.update(kGuid);
  return tuvel_base::base64_encode(digest.finish());
}

std::string handshake_request(std::string_view host, std::string_view path, std::string_view key) {
  return fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n",
      path, host, key);
}

std::optional<std::size_t> head_end(std::string_view bytes) {
  const std::size_t at = bytes.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  // Counts the four bytes of the blank line in, so the result is also the offset of the first byte
  // after the head. With the blank line's match at 14 it is 18.
  return at + 4;
}

std::expected<void, FrameError> check_handshake_reply(std::string_view head, std::string_view key) {
  auto parsed = tuvel_nuvolk::http::parse_response_head(head);
  if (!parsed) return refuse("handshake reply: " + parsed.error());
  if (parsed->status != 101) {
    return refuse(fmt::format("handshake refused with status {}", parsed->status));
  }
  const auto& fields = parsed->headers;
  const std::string* upgrade = fields.get("upgrade");
  if (upgrade == nullptr || tuvel_nuvolk::http::to_lower_ascii(*upgrade) != "websocket") {
    return refuse("handshake reply without \"Upgrade: websocket\"");
  }
  const std::string* connection = fields.get("connection");
  if (connection == nullptr || !has_token(*connection, "upgrade")) {
    return refuse("handshake reply without \"Connection: Upgrade\"");
  }
  const std::string* accept = fields.get("sec-websocket-accept");
  // Compared exactly, unlike the two fields above, because case carries meaning in Base64.
  if (accept == nullptr || *accept != accept_for(key)) {
    return refuse("handshake reply with a wrong Sec-WebSocket-Accept");
  }
  // An extension may change what frames mean; compression, for one, uses a reserved bit, which
  // Reader refuses.
  if (fields.contains("sec-websocket-extensions") || fields.contains("sec-websocket-protocol")) {
    return refuse("handshake reply with an extension or sub-protocol that was not asked for");
  }
  return {};
}

Mask random_mask() {
  Mask mask;
  random_bytes(mask.data(), static_cast<int>(mask.size()));
  return mask;
}

void apply_mask(char* bytes, std::size_t size, Mask mask, std::size_t offset) {
  std::uint8_t key[8];
  // Repeats the 4-byte mask to fill 8 bytes, rotated to the start position: offset 3 gives mask
  // bytes 3, 0, 1, 2, 3, 0, 1, 2. As 8 is a multiple of 4, the same 8 bytes fit each following
  // block.
  for (std::size_t i = 0; i < 8; ++i) key[i] = mask[(offset + i) % 4];
  std::uint64_t wide;
  std::memcpy(&wide, key, 8);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    // memcpy, because `bytes` need not be aligned for a 64-bit access. Both sides are loaded in
    // the same byte order, so the result does not depend on the machine's.
    std::memcpy(&chunk, bytes + i, 8);
    chunk ^= wide;
    std::memcpy(bytes + i, &chunk, 8);
  }
  // The loop above stops at a multiple of 8, so i % 8 continues at the right key byte for the last
  // 0 to 7 bytes.
  for (; i < size; ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % 8]);
}

std::string encode_frame(Opcode opcode, std::string_view payload, Mask mask) {
  std::string out;
  const std::size_t n = payload.size();
  // 14 is the longest head: 2 fixed bytes, 8 of length and 4 of mask.
  out.reserve(n + 14);
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  // The shortest length form that fits is used, and the top bit beside it announces the mask. 300
  // bytes take the second form: 0xFE, then 0x01 0x2C, high byte first.
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF));
    }
  }
  out.append(reinterpret_cast<const char*>(mask.data()), mask.size());
  const std::size_t at = out.size();
  out.append(payload);
  // Masks the copy inside `out`; the caller's payload stays as it was.
  apply_mask(out.data() + at, n, mask);
  return out;
}

std::string Message::debug() const {
  const char* name = "Text";
  switch (kind) {
    case Kind::Text:
      break;
    case Kind::Binary:
      name = "Binary";
      break;
    case Kind::Ping:
      name = "Ping";
      break;
    case Kind::Pong:
      name = "Pong";
      break;
    case Kind::Close:
      name = "Close";
      break;
  }
  // Gives the size alone, which keeps the payload's content out of the log.
  return fmt::format("{}({} bytes)", name, payload.size());
}

void Reader::feed(std::string_view bytes) {
  // Drops consumed bytes only when that is cheap: at once when nothing is left, otherwise when
  // over 64 KiB are consumed and they are more than half the buffer, so fewer bytes are moved than
  // dropped. Messages already given out are copies and do not notice.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 64 * 1024 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

std::expected<std::optional<Message>, FrameError> Reader::next() {
  // A refusal is kept, since the start of the next frame can no longer be relied on after it.
  if (failed_) return std::unexpected(*failed_);
  auto fail = [this](std::string what) {
    failed_ = FrameError{std::move(what)};
    return std::unexpected(*failed_);
  };
  while (true) {
    // pos_ moves only once a frame is there in full. Each return of none below therefore leaves
    // the frame untouched, and its head is parsed again after the next feed.
    const std::string_view data = std::string_view(buf_).substr(pos_);
    if (data.size() < 2) return std::nullopt;
    const auto b0 = static_cast<std::uint8_t>(data[0]);
    const auto b1 = static_cast<std::uint8_t>(data[1]);
    const bool fin = (b0 & 0x80) != 0;
    const std::uint8_t opcode = b0 & 0x0F;
    if ((b0 & 0x70) != 0) return fail("reserved bits set");
    if ((b1 & 0x80) != 0) return fail("masked frame from the server");
    if ((opcode > 0x2 && opcode < 0x8) || opcode > 0xA) {
      return fail(fmt::format("unknown opcode {}", opcode));
    }
    std::size_t head = 2;
    std::uint64_t length = b1 & 0x7F;
    if (length == 126) {
      if (data.size() < 4) return std::nullopt;
      length = (std::uint64_t{static_cast<std::uint8_t>(data[2])} << 8) |
               static_cast<std::uint8_t>(data[3]);
      head = 4;
    } else if (length == 127) {
      if (data.size() < 10) return std::nullopt;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<std::uint8_t>(data[i]);
      head = 10;
    }
    // Judged on the head alone: nothing of an oversized payload is held.
    if (is_control(opcode)) {
      if (length > kMaxControl) return fail(fmt::format("control frame of {} bytes", length));
      if (!fin) return fail("fragmented control frame");
    } else {
      if (opcode == 0x0 && !fragments_) return fail("continuation without a message begun");
      if (opcode != 0x0 && fragments_) return fail("new message before the last one ended");
      const std::size_t before = fragments_ ? joined_.size() : 0;
      // Testing `length` alone first keeps the sum from wrapping round: a 64-bit length near the
      // maximum plus `before` could come out small.
      if (length > max_message_ || before + length > max_message_) {
        return fail(fmt::format("message over {} bytes", max_message_));
      }
    }
    // Does not go below zero, because the branches above return until the whole head is there.
    if (data.size() - head < length) return std::nullopt;
    const std::string_view payload = data.substr(head, static_cast<std::size_t>(length));
    pos_ += head + static_cast<std::size_t>(length);

    // Given out at once, even between fragments; fragments_ and joined_ stay as they are for the
    // continuation that follows.
    if (is_control(opcode)) {
      const Message::Kind kind = opcode == 0x8   ? Message::Kind::Close
                                 : opcode == 0x9 ? Message::Kind::Ping
                                                 : Message::Kind::Pong;
      return Message{kind, std::string(payload)};
    }
    if (opcode != 0x0) {
      const Message::Kind kind = opcode == 0x1 ? Message::Kind::Text : Message::Kind::Binary;
      if (fin) return Message{kind, std::string(payload)};
      fragments_ = kind;
      joined_.assign(payload);
      continue;
    }
    // Only a continuation gets here, and the check above made sure that fragments_ is set. "Hel"
    // without the final bit, a ping, then a final "lo" come out as the ping, then "Hello".
    joined_.append(payload);
    if (!fin) continue;
    Message whole{*fragments_, std::move(joined_)};
    fragments_.reset();
    // A moved-from string has no specified content, so it is emptied explicitly.
    joined_.clear();
    return whole;
  }
}

}  // namespace tuvel_library::ws::frames
