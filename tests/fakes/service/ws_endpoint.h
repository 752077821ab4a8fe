#pragma once

// A stand-in for the sync server's websocket endpoint "/ws": the server side of RFC 6455,
// written here on its own (its own framing; the accept value with OpenSSL's SHA-1), so that a
// fault of the client's framing cannot hide behind the same fault in the fake.
//
// It runs either on an existing fake HTTP(S) server, which hands the connection over through its
// upgrade hook (FakeService::ws() is the endpoint on the service's HTTPS server), or standalone
// on a server of its own, plain (ws://) or TLS (wss://).
//
// It checks the client's opening handshake strictly (GET, "Upgrade: websocket", "Connection:
// Upgrade", version 13, a key of 16 bytes in Base64) and every client frame (masked, no reserved
// bits, control frames whole and at most 125 bytes, continuations only inside a message); what
// the client got wrong is logged as a fault of its connection: a wrong request is answered 400, a
// wrong frame ends the connection with close code 1002 (1009 for a frame over 16 MiB, 1007 for a
// text that is not UTF-8). A client's ping frame gets its pong frame, a client's close
// frame is answered with a close frame and the connection ends. The text message
// {"type":"ping"} is answered with {"type":"pong"} unless `answer_pings(false)`.
//
// Every connection that asks for the upgrade is logged with its times: the request, the answer,
// each frame both ways and each whole text message from the client with its "type".
//
// Knobs apply to the next connections in arrival order: refuse the upgrade, delay or withhold the
// handshake, a wrong accept value, drop after a number of client frames. Tests push text
// messages and raw bytes to the live connections.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/net/http_server.h"

namespace tuvel_test::service {

using WsClock = std::chrono::steady_clock;

// Opcodes of RFC 6455.
namespace ws_opcode {
inline constexpr std::uint8_t kContinuation = 0x0;
inline constexpr std::uint8_t kText = 0x1;
inline constexpr std::uint8_t kBinary = 0x2;
inline constexpr std::uint8_t kClose = 0x8;
inline constexpr std::uint8_t kPing = 0x9;
inline constexpr std::uint8_t kPong = 0xA;
}  // namespace ws_opcode

// The server side's frame bytes, for tests that send raw frames.
struct WsFrameLayout {
  std::uint8_t opcode = ws_opcode::kText;
  std::string payload;
  bool fin = true;
  std::uint8_t rsv = 0;                    // the three reserved bits, as 0..7
  std::optional<std::uint32_t> mask;       // a server must not mask; set to break that rule
  std::optional<std::uint64_t> announced;  // a length in the header other than the payload's
};
std::string ws_frame_bytes(const WsFrameLayout& frame);

// The "type" member of a message's text; "" when the text is not an object with a string type.
std::string ws_message_type(const std::string& text);

// Sec-WebSocket-Accept for a client's key: Base64 of SHA-1 of the key and the standard's GUID.
std::string ws_accept_value(std::string_view key);

struct WsFrame {
  WsClock::time_point at;
  bool from_client = false;
  std::uint8_t opcode = 0;
  bool fin = true;
  bool masked = false;
  std::string payload;  // unmasked
};

// One whole text message from the client (fragments joined).
struct WsMessage {
  std::size_t connection = 0;
  WsClock::time_point at;
  std::string text;
  std::string type;  // its "type" member, "" when the text is not an object with a string type
};

struct WsConnection {
  std::size_t number = 0;  // counted from 1 over every request for the upgrade
  net::ReceivedRequest request;
  WsClock::time_point arrived;
  // The upgrade: when the 101 was sent; none while withheld or when refused.
  std::optional<WsClock::time_point> upgraded;
  int refused_status = 0;           // the status sent instead of 101 (a knob or a bad request)
  std::vector<std::string> faults;  // what the client did against the standard
  std::vector<WsFrame> frames;      // both ways, in order (raw bytes sent: when one whole frame)
  std::vector<WsMessage> messages;  // the client's text messages
  std::optional<std::uint16_t> client_close_code;  // from the client's close frame (0: none given)
  bool client_closed = false;                      // a close frame came from the client
  std::optional<WsClock::time_point> ended;        // the TCP connection was closed
  // How it ended: "client close", "server close", "hang-up", "dropped", "fault", "stopped",
  // "refused".
  std::string end;
};

class WsEndpoint {
 public:
  struct Options {
    bool tls = false;
    std::string path = "/ws";
  };

  // Standalone, on a fake server of its own.
  WsEndpoint();
  explicit WsEndpoint(Options options);
  // On `server` at `path` (the server outlives the endpoint; the endpoint's destructor ends its
  // connections and takes the hook away).
  explicit WsEndpoint(net::FakeHttpServer& server, std::string path = "/ws");
  ~WsEndpoint();
  WsEndpoint(const WsEndpoint&) = delete;
  WsEndpoint& operator=(const WsEndpoint&) = delete;

  // "127.0.0.1:<port>": the host for TUVEL_WS_HOST.
  std::string host() const;
  std::uint16_t port() const;
  bool tls() const { return tls_; }
  // "ws://127.0.0.1:<port>/ws" ("wss" with TLS).
  std::string url() const;
  // The certificate's PEM file (TLS).
  const std::filesystem::path& certificate_file() const;

  // --- knobs, each for the next `times` connections (in arrival order, one plan per connection)
  // Answers the upgrade request with `status` and an empty body, then closes.
  void refuse_upgrades(std::size_t times, int status = 503);
  // Sends the 101 only after `delay` (the client may give up first).
  void delay_handshake(std::chrono::milliseconds delay, std::size_t times = 1);
  // Reads the request and never answers; the connection stays open until the client goes or the
  // endpoint stops.
  void withhold_handshake(std::size_t times = 1);
  // Answers the upgrade with an accept value that does not belong to the key.
  void wrong_accept(std::size_t times = 1);
  // After `frames` frames from the client the TCP connection is closed without a close frame.
  void drop_after_frames(std::size_t frames, std::size_t times = 1);
  // The text ping {"type":"ping"} gets {"type":"pong"} (on by default).
  void answer_pings(bool on);
  // Called with each whole text message from a client on its connection's thread, outside the
  // endpoint's lock and before the message is logged: a wait for the message sees what the hook
  // did.
  void on_message(std::function<void(const WsMessage&)> hook);

  // --- to live connections. `connection` 0 is the newest upgraded connection that has not
  // ended; the result is false when there is none (or that one has ended).
  // One text frame to every live connection; how many it was queued for.
  std::size_t push(std::string_view text);
  // The same, to the live connections whose client has sent its "login".
  std::size_t push_logged_in(std::string_view text);
  bool push_to(std::size_t connection, std::string_view text);
  // Bytes as they stand; `then_close`: the TCP connection is closed right after them.
  bool send_raw(std::string bytes, bool then_close = false, std::size_t connection = 0);
  bool send_binary(std::string payload, std::size_t connection = 0);
  bool send_ping(std::string payload = {}, std::size_t connection = 0);
  // A close frame (with `code` when given); the endpoint then waits for the client's close frame
  // and closes the TCP connection.
  bool send_close_frame(std::optional<std::uint16_t> code = std::nullopt,
                        std::size_t connection = 0);
  // The text message {"type":"close"}.
  bool send_close_message(std::size_t connection = 0);
  // A text frame whose header announces `length` bytes, with no payload after it.
  bool send_oversized_header(std::uint64_t length = 1ull << 63, std::size_t connection = 0);
  // A text frame masked as only a client may do.
  bool send_masked_text(std::string text, std::size_t connection = 0);
  // The first half of a text frame of `text`; then nothing more (`then_close` false: the
  // connection stays open and quiet) or the TCP connection closed.
  bool send_half_frame(std::string text, bool then_close, std::size_t connection = 0);
  // Closes the TCP connection without a close frame.
  bool drop(std::size_t connection = 0);

  // --- the log
  std::vector<WsConnection> connections() const;
  std::optional<WsConnection> connection(std::size_t number) const;
  // Requests for the upgrade so far, and those upgraded.
  std::size_t attempts() const;
  std::size_t upgraded() const;
  // Every text message from the client over all connections, in arrival order.
  std::vector<WsMessage> messages() const;
  std::vector<WsMessage> messages(std::string_view type) const;
  // How many text messages came from clients so far: a cheap look for a caller that polls.
  std::size_t message_count() const;

  // --- waiting (generous limits: these are conditions, not timings)
  // Until `count` requests for the upgrade have arrived, answered or not (a withheld one too).
  bool wait_attempts(std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Until the `number`-th request for the upgrade has been answered (upgraded or refused).
  std::optional<WsConnection> wait_connection(
      std::size_t number, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Until the `nth` (from 1) message of `type` has arrived, over all connections.
  std::optional<WsMessage> wait_message(
      std::string_view type, std::size_t nth = 1,
      std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Until connection `number` has ended.
  std::optional<WsConnection> wait_ended(
      std::size_t number, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Ends every connection and refuses new ones (the destructor does it too).
  void stop();

 private:
  struct Plan;
  struct Live;
  class Session;
  void attach(net::FakeHttpServer& server);
  void serve(const net::ReceivedRequest& request, net::Upgraded& conn);
  bool queue(std::size_t connection, std::string bytes, bool then_close);

  bool tls_ = false;
  std::string path_;
  std::unique_ptr<net::FakeHttpServer> own_server_;
  net::FakeHttpServer* server_ = nullptr;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool answer_pings_ = true;
  std::function<void(const WsMessage&)> message_hook_;
  std::size_t serving_ = 0;  // hooks running
  std::deque<std::shared_ptr<Plan>> plans_;
  std::vector<WsConnection> log_;
  std::size_t message_count_ = 0;
  std::vector<std::shared_ptr<Live>> live_;
};

}  // namespace tuvel_test::service
