// The fake websocket endpoint against the bytes of the standard's own examples, from a bare
// socket: the fake must be right on its own, or a client fault could pass as agreement.
#include "fakes/service/ws_endpoint.h"

#include <gtest/gtest.h>

#include "fake_checks/raw_client.h"

namespace tuvel_test::service {
namespace {

using namespace std::string_literals;

// The standard's sample key and the accept value it gives for it.
constexpr std::string_view kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
// The accept value depends on the key alone, so every request built with the sample key must be
// answered with this one constant.
constexpr std::string_view kSampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
// The standard's framing examples: "Hello" masked (as a client sends it) and unmasked.
const std::string kMaskedHello = "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s;
// 0x81 is the final-frame bit with opcode 1 (text), and 0x05 is the length. The masked form has
// 0x85, the same length with the mask bit set, then four mask bytes; its first payload byte
// unmasks as 0x7f ^ 0x37 = 0x48, 'H'.
const std::string kHello = "\x81\x05Hello"s;

// `extra` goes in before the blank line, so it must be whole header lines, each with its own line
// end. The refusal test edits this text by searching for pieces of it, so a header reworded here
// must be reworded there too.
std::string upgrade_request(const WsEndpoint& ws, std::string extra = {}) {
  return "GET /ws HTTP/1.1\r\nHost: " + ws.host() +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
         std::string(kSampleKey) + "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

// An upgraded connection from a bare socket.
void open(RawClient& client, const WsEndpoint& ws) {
  ASSERT_TRUE(client.send(upgrade_request(ws)));
  // This takes in the whole reply head, so the next read starts at the first byte of a frame.
  const std::optional<std::string> head = client.head();
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 101 ")) << *head;
  EXPECT_NE(head->find("\r\nSec-WebSocket-Accept: " + std::string(kSampleAccept) + "\r\n"),
            std::string::npos)
      << *head;
}

TEST(WsEndpointTest, HandshakeAndFramesAreThoseOfTheStandardsExamples) {
  EXPECT_EQ(ws_accept_value(kSampleKey), kSampleAccept);
  // The fake's own frame writer, against the standard's bytes.
  EXPECT_EQ(ws_frame_bytes({.payload = "Hello"}), kHello);
  // The mask number is written high byte first: 0x37fa213d becomes 37 fa 21 3d.
  EXPECT_EQ(ws_frame_bytes({.payload = "Hello", .mask = 0x37fa213d}), kMaskedHello);
  EXPECT_EQ(ws_frame_bytes({.opcode = ws_opcode::kText, .payload = "Hel", .fin = false}),
            "\x01\x03Hel"s);
  // A length above 125 does not fit the second byte: 126 (0x7e) stands there and two bytes follow,
  // 256 being 01 00.
  EXPECT_EQ(
      ws_frame_bytes({.opcode = ws_opcode::kBinary, .payload = std::string(256, 'x')}).substr(0, 4),
      "\x82\x7e\x01\x00"s);
  // 65536 is one more than two bytes can hold, so the marker is 127 (0x7f) and the length takes
  // eight bytes.
  EXPECT_EQ(ws_frame_bytes({.opcode = ws_opcode::kBinary, .payload = std::string(65536, 'x')})
                .substr(0, 10),
            "\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00"s);

  WsEndpoint ws;
  RawClient client(ws.port());
  open(client, ws);
  // A masked text in, a plain text out, and a masked ping answered by its pong.
  ASSERT_TRUE(client.send(kMaskedHello));
  // 0x89 is a final ping, with the mask and payload of the text before it. The pong (0x8a) must
  // bring back the payload unmasked.
  ASSERT_TRUE(client.send("\x89\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s));
  EXPECT_EQ(client.read(7), "\x8a\x05Hello"s);
  const auto seen = ws.wait_connection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(ws.push("Hello"), 1u);
  EXPECT_EQ(client.read(7), kHello);
  const auto log = ws.connection(1);
  ASSERT_TRUE(log);
  // The ping was answered but does not count as a message.
  ASSERT_EQ(log->messages.size(), 1u);
  EXPECT_EQ(log->messages[0].text, "Hello");
  EXPECT_TRUE(log->faults.empty());
  // A close frame with code 1000 is answered with the same code, and the connection ends.
  ASSERT_TRUE(client.send("\x88\x82\x01\x02\x03\x04"s + static_cast<char>(0x03 ^ 0x01) +
                          static_cast<char>(0xe8 ^ 0x02)));
  // Code 1000 is 0x03e8. The client's two bytes were masked with 0x01 and 0x02, the start of its
  // mask; the answer carries them plain after 0x88 (close) and the length 2.
  EXPECT_EQ(client.read(4), "\x88\x02\x03\xe8"s);
  EXPECT_TRUE(client.ends());
  const auto ended = ws.wait_ended(1);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->end, "client close");
  EXPECT_EQ(ended->client_close_code, 1000);
}

TEST(WsEndpointTest, FragmentsAreJoinedAroundAControlFrame) {
  WsEndpoint ws;
  RawClient client(ws.port());
  open(client, ws);
  // A text frame left open, a ping, then the continuation that ends the text. Each frame has a
  // mask of its own, so unmasking must start afresh at each one.
  ASSERT_TRUE(client.send(
      ws_frame_bytes({.payload = R"({"type":)", .fin = false, .mask = 7}) +
      ws_frame_bytes({.opcode = ws_opcode::kPing, .payload = "p", .mask = 9}) +
      ws_frame_bytes(
          {.opcode = ws_opcode::kContinuation, .payload = R"("sync"})", .mask = 0x01020304})));
  EXPECT_EQ(client.read(3), "\x8a\x01p"s);
  // Neither half is JSON by itself; the type "sync" can be found only once the two are joined.
  const auto sync = ws.wait_message("sync");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->text, R"({"type":"sync"})");
  EXPECT_TRUE(ws.connection(1)->faults.empty());
}

TEST(WsEndpointTest, APushForLoggedInChannelsSkipsOneWithoutItsLogin) {
  WsEndpoint ws;
  RawClient quiet(ws.port());
  open(quiet, ws);
  RawClient member(ws.port());
  open(member, ws);
  ASSERT_TRUE(member.send(ws_frame_bytes({.payload = R"({"type":"login"})", .mask = 5})));
  // The login must have been taken in before the push, or the member could be skipped as well and
  // the count be 0.
  ASSERT_TRUE(ws.wait_message("login"));
  ASSERT_TRUE(ws.wait_connection(1));
  EXPECT_EQ(ws.push_logged_in(R"({"type":"sync"})"), 1u);
  // Two header bytes and the 15 of the text.
  EXPECT_EQ(member.read(17), ws_frame_bytes({.payload = R"({"type":"sync"})"}));
  // The quiet one got nothing: the next frame it reads is the one pushed to all.
  EXPECT_EQ(ws.push("x"), 2u);
  EXPECT_EQ(quiet.read(3), "\x81\x01x"s);
}

TEST(WsEndpointTest, AClientFrameAgainstTheStandardEndsTheConnection) {
  const struct {
    const char* name;
    // Each row breaks one rule. 0xc1 is 0x81 with a reserved bit (0x40) set; a continuation needs
    // an open message; a control frame may hold at most 125 bytes, so 126 is one too many, and it
    // may not be split.
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"unmasked", kHello, "unmasked"},
      {"reserved bit", "\xc1"s + kMaskedHello.substr(1), "reserved"},
      {"continuation first", ws_frame_bytes({.opcode = 0, .payload = "x", .mask = 1}),
       "continuation"},
      {"long control",
       ws_frame_bytes({.opcode = ws_opcode::kPing, .payload = std::string(126, 'x'), .mask = 1}),
       "control"},
      {"split control", ws_frame_bytes({.opcode = ws_opcode::kPing, .fin = false, .mask = 1}),
       "control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsEndpoint ws;
    RawClient client(ws.port());
    open(client, ws);
    ASSERT_TRUE(client.send(c.bytes));
    // Close code 1002: a protocol error.
    EXPECT_EQ(client.read(4), "\x88\x02\x03\xea"s);
    const auto ended = ws.wait_ended(1);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, "fault");
    // Exactly one fault: nothing more is logged after the first.
    ASSERT_EQ(ended->faults.size(), 1u);
    EXPECT_NE(ended->faults[0].find(c.fault), std::string::npos) << ended->faults[0];
  }
}

TEST(WsEndpointTest, AnUpgradeRequestAgainstTheStandardIsRefused) {
  const struct {
    const char* name;
    std::string from;
    std::string to;
  } cases[] = {
      {"no key", "Sec-WebSocket-Key: " + std::string(kSampleKey) + "\r\n", ""},
      {"short key", std::string(kSampleKey), "c2hvcnQ="},
      {"old version", "Version: 13", "Version: 8"},
      {"no upgrade", "Upgrade: websocket\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsEndpoint ws;
    RawClient client(ws.port());
    std::string request = upgrade_request(ws);
    // An empty `to` removes the header line whole. `from` must occur in the request, since replace
    // throws std::out_of_range when find gives npos.
    request.replace(request.find(c.from), c.from.size(), c.to);
    ASSERT_TRUE(client.send(request));
    const auto head = client.head();
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->starts_with("HTTP/1.1 400 ")) << *head;
    // A refused upgrade still counts as a connection and has its log, here number 1.
    const auto seen = ws.wait_ended(1);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->refused_status, 400);
    EXPECT_FALSE(seen->faults.empty());
  }
}

TEST(WsEndpointTest, KnobsTakeTheNextConnectionsInTurn) {
  WsEndpoint ws;
  // Each knob is used up by one connection, in the order set: the first gets the 503, the second
  // the wrong accept value, the third is dropped after a frame, the fourth gets no answer. The
  // clients below must therefore connect in this order.
  ws.refuse_upgrades(1);
  ws.wrong_accept();
  ws.drop_after_frames(1);
  ws.withhold_handshake();
  RawClient refused(ws.port());
  ASSERT_TRUE(refused.send(upgrade_request(ws)));
  const auto refusal = refused.head();
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->starts_with("HTTP/1.1 503 ")) << *refusal;

  RawClient wrong(ws.port());
  ASSERT_TRUE(wrong.send(upgrade_request(ws)));
  const auto head = wrong.head();
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 101 ")) << *head;
  // Only the accept value is wrong; the status is still 101, so a client has to compare the value
  // to notice.
  EXPECT_EQ(head->find(std::string(kSampleAccept)), std::string::npos) << *head;

  RawClient dropped(ws.port());
  open(dropped, ws);
  ASSERT_TRUE(dropped.send(kMaskedHello));
  EXPECT_TRUE(dropped.ends());
  // Number 3, as the refused and the wrongly accepted connections were counted too.
  EXPECT_EQ(ws.wait_ended(3)->end, "dropped");

  // A withheld handshake holds until the endpoint stops.
  RawClient held(ws.port());
  ASSERT_TRUE(held.send(upgrade_request(ws)));
  // No reply will come to wait for, so the attempt count is what shows that the fourth connection
  // has arrived before stop() is called.
  ASSERT_TRUE(ws.wait_attempts(4));
  ws.stop();
  EXPECT_TRUE(held.ends());
  ASSERT_EQ(ws.attempts(), 4u);
  EXPECT_FALSE(ws.connection(4)->upgraded);
  EXPECT_EQ(ws.connection(4)->end, "stopped");
}

}  // namespace
}  // namespace tuvel_test::service
