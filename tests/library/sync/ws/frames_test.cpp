/*
 * Pins down the WebSocket client side at byte level: the opening handshake, the writer of masked
 * frames, and the incremental reader of server frames. Handshake and writer tests compare results
 * with literal bytes or undo the mask, while reader tests build their input with a small frame
 * encoder that can also produce frames the protocol forbids. Reading follows one pattern: feed
 * bytes, then call next() until it yields no message or refuses the stream. Each test case starts
 * with a new Reader, because a reader keeps partial input between calls.
 */
#include "library/sync/ws/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuvel_library::ws::frames {
namespace {

using Kind = Message::Kind;

// A frame as a server sends it (unmasked unless asked), with the head's bits chosen freely.
std::string server_frame(std::uint8_t first, std::string_view payload, bool masked = false,
                         std::optional<std::uint64_t> announced = std::nullopt) {
  std::string out(1, static_cast<char>(first));
  // An announced length replaces the real one in the head only, so a test can claim a huge payload
  // without supplying it.
  const std::uint64_t n = announced.value_or(payload.size());
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  // The shortest length form is chosen, high byte first: 5 fits the second byte itself, while 300
  // becomes 126 followed by 0x01 0x2C.
  if (n < 126) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  }
  if (masked) out.append("\0\0\0\0", 4);
  out.append(payload);
  return out;
}

// The top bit of a frame's first byte marks the last fragment; the low four bits hold the opcode,
// so kFin | 0x1 gives 0x81, a complete text frame.
constexpr std::uint8_t kFin = 0x80;

TEST(HandshakeTest, AcceptKeyOfTheStandardsExample) {
  EXPECT_EQ(accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Sixteen bytes in base64 take 24 characters, padding included. A second call has to give a
  // different key.
  const std::string key = make_key();
  EXPECT_EQ(key.size(), 24u);
  EXPECT_NE(key, make_key());
}

// The whole request is compared, so an added field or a changed order fails too. No extension is
// offered, which is why a reply that names one is refused below.
TEST(HandshakeTest, RequestCarriesTheStandardsFieldsOnly) {
  EXPECT_EQ(handshake_request("h:81", "/ws", "k=="),
            "GET /ws HTTP/1.1\r\nHost: h:81\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: k==\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

TEST(HandshakeTest, ReplyChecks) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string ok_accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
  struct Case {
    std::string head;
    bool ok;
  };
  // Header names, the Upgrade value and the Connection tokens match without regard to case, and
  // Connection may be a list. Apart from the garbage line, each refused head breaks one
  // requirement: status, Upgrade, Connection, accept value or no extensions.
  const std::vector<Case> cases = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           ok_accept + "\r\n",
       true},
      {"HTTP/1.1 101 x\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\n" + ok_accept +
           "\r\n",
       true},
      {"HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + ok_accept + "\r\n",
       false},
      {"HTTP/1.1 101 x\r\nConnection: Upgrade\r\n" + ok_accept + "\r\n", false},
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\n" + ok_accept + "\r\n", false},
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
       false},
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false},
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + ok_accept +
           "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
       false},
      {"garbage\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_handshake_reply(c.head, key).has_value(), c.ok) << c.head;
  }
  // The result is the offset just past the blank line: 14 characters of status line plus 4 for the
  // two line breaks. A single line break does not end the head.
  EXPECT_EQ(head_end("HTTP/1.1 101 x\r\n\r\nrest"), 18u);
  EXPECT_EQ(head_end("HTTP/1.1 101 x\r\n"), std::nullopt);
}

TEST(FrameWriterTest, FramesAreFinalAndMaskedAtEachLength) {
  const Mask mask{1, 2, 3, 4};
  // The sizes sit on both sides of each switch in length encoding, 125/126 and 65535/65536, plus
  // the empty payload.
  for (std::size_t n : {0u, 5u, 125u, 126u, 65535u, 65536u}) {
    const std::string payload(n, 'x');
    std::string frame = text_frame(payload, mask);
    // Two bytes, plus 2 or 8 for an extended length; the 4-byte mask follows. A payload of 126
    // thus makes a frame of 4 + 4 + 126 = 134 bytes.
    const std::size_t head = n < 126 ? 2 : n <= 0xFFFF ? 4 : 10;
    ASSERT_EQ(frame.size(), head + 4 + n);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0x81);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[1]) & 0x80, 0x80);
    std::string body = frame.substr(head + 4);
    // Masking is an XOR, so applying the same mask again restores the payload.
    apply_mask(body.data(), body.size(), mask);
    EXPECT_EQ(body, payload);
  }
  EXPECT_EQ(close_frame(mask), std::string("\x88\x80\x01\x02\x03\x04", 6));
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<Message> messages;  // in order, before the refusal if any
  bool refused;
};

TEST(FrameReaderTest, FramesToOutcome) {
  const std::string big(kMaxMessage, 'b');
  // Length limits are tested from both sides: exactly kMaxMessage passes, one byte more is
  // refused, whether announced in one head or summed over fragments. A joined message takes its
  // kind from the first fragment, and a control frame between fragments comes out before the
  // message it interrupts.
  const std::vector<ReadCase> cases = {
      {"text", server_frame(kFin | 0x1, "{}"), {{Kind::Text, "{}"}}, false},
      {"binary", server_frame(kFin | 0x2, "\x01"), {{Kind::Binary, "\x01"}}, false},
      {"ping pong close",
       server_frame(kFin | 0x9, "p") + server_frame(kFin | 0xA, "") + server_frame(kFin | 0x8, ""),
       {{Kind::Ping, "p"}, {Kind::Pong, ""}, {Kind::Close, ""}},
       false},
      {"fragments joined",
       server_frame(0x1, "ab") + server_frame(0x0, "cd") + server_frame(kFin | 0x0, "e"),
       {{Kind::Text, "abcde"}},
       false},
      {"control frames between fragments",
       server_frame(0x2, "a") + server_frame(kFin | 0x9, "x") + server_frame(kFin | 0x0, "b"),
       {{Kind::Ping, "x"}, {Kind::Binary, "ab"}},
       false},
      {"16-bit length",
       server_frame(kFin | 0x1, std::string(300, 'x')),
       {{Kind::Text, std::string(300, 'x')}},
       false},
      {"a whole MiB", server_frame(kFin | 0x1, big), {{Kind::Text, big}}, false},
      {"over a MiB announced", server_frame(kFin | 0x1, "", false, kMaxMessage + 1), {}, true},
      {"2^63 announced", server_frame(kFin | 0x1, "", false, std::uint64_t{1} << 63), {}, true},
      {"fragments over a MiB", server_frame(0x1, big) + server_frame(kFin | 0x0, "x"), {}, true},
      {"control over 125", server_frame(kFin | 0x9, std::string(126, 'p')), {}, true},
      {"fragmented control", server_frame(0x9, "p"), {}, true},
      {"masked", server_frame(kFin | 0x1, "{}", true), {}, true},
      {"rsv1", server_frame(kFin | 0x40 | 0x1, "{}"), {}, true},
      {"rsv3", server_frame(kFin | 0x10 | 0x1, "{}"), {}, true},
      {"unknown opcode", server_frame(kFin | 0x3, ""), {}, true},
      {"continuation first", server_frame(kFin | 0x0, "x"), {}, true},
      {"new message inside one", server_frame(0x1, "a") + server_frame(kFin | 0x1, "b"), {}, true},
      {"text then refusal",
       server_frame(kFin | 0x1, "1") + server_frame(kFin | 0x40 | 0x1, ""),
       {{Kind::Text, "1"}},
       true},
  };
  for (const ReadCase& c : cases) {
    // Whole, and one byte at a time: the outcome must not depend on how the bytes arrive.
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? " bytewise" : ""));
      // Inputs built from the kMaxMessage payload are only fed whole, since draining after every
      // byte would be slow.
      if (bytewise && c.bytes.size() > 5000) continue;
      Reader reader;
      std::vector<Message> got;
      bool refused = false;
      // Separates three outcomes of next(): a result without a value is a refusal, a value holding
      // no message means more bytes are needed, and otherwise a message is collected. It loops
      // because one feed can complete several frames.
      auto drain = [&] {
        while (true) {
          auto m = reader.next();
          if (!m) {
            refused = true;
            return;
          }
          if (!*m) return;
          got.push_back(std::move(**m));
        }
      };
      if (bytewise) {
        for (char b : c.bytes) {
          reader.feed(std::string_view(&b, 1));
          drain();
          // A refusal ends the stream, so the remaining bytes are not fed.
          if (refused) break;
        }
      } else {
        reader.feed(c.bytes);
        drain();
      }
      // Compared for refused streams as well: messages completed before the bad frame must still
      // have been delivered.
      EXPECT_EQ(got, c.messages);
      EXPECT_EQ(refused, c.refused);
      // Every accepted case ends on a complete message, so nothing may be left pending.
      if (!refused) {
        EXPECT_FALSE(reader.mid_message());
      }
    }
  }
}

TEST(FrameReaderTest, HalfAFrameIsHeldAsMidMessage) {
  Reader reader;
  const std::string frame = server_frame(kFin | 0x1, "hello");
  // Three bytes cover the two-byte head and the "h", so the length is known but four payload bytes
  // are still due.
  reader.feed(frame.substr(0, 3));
  ASSERT_EQ(reader.next(), std::nullopt);
  EXPECT_TRUE(reader.mid_message());
  reader.feed(frame.substr(3));
  auto m = reader.next();
  // Both layers are checked before the dereference below: no refusal, and a message present.
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->payload, "hello");
  EXPECT_FALSE(reader.mid_message());
}

}  // namespace
}  // namespace tuvel_library::ws::frames
