#pragma once

// The core's one websocket channel to the sync server. `connect` starts an attempt in the
// background: "ws_loop" opens the connection (proxy, TLS, handshake), logs in, reports
// "connected" and runs the send loop (a ping after a quiet minute); "ws_recv" reads the server's
// frames and hands every message to the core's main loop as the library notification "server";
// an unnamed waiter takes the new send queue over for `send`, for at most the connect limit.
// Every attempt ends with exactly one "disconnected", whatever ended it; reconnecting is the
// router's.
//
// Copies share one state. The login names the signed-in user with the token pair the caller's
// source gives at that moment (the API client's current pair, which a refresh replaces). A
// sign-in on a channel that is up without a login logs it in; a standing pause is sent again
// after every login.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "library/error/error.h"
#include "library/protocol/ws_messages.h"
#include "library/sync/jobs/hashtree.h"
#include "library/sync/ws/stream.h"
#include "nuvolk/http/uri.h"
#include "nuvolk/http_client/switches.h"
#include "nuvolk/proxy/proxy.h"
#include "nuvolk/proxy/selection.h"

namespace tuvel_rpc {
class Peer;
}

namespace tuvel_library::ws::client {

using protocol::Message;

inline constexpr std::string_view kCoreVersion = "0.4.4";

// Who the login names.
struct Credentials {
  std::int64_t user_id = 0;
  std::string access_token;
  std::optional<std::string> refresh_token;
};
// None while nobody is signed in.
using CredentialSource = std::function<std::optional<Credentials>()>;

struct Options {
  stream::Limits limits;
  // A quiet send loop sends the ping after this.
  std::chrono::milliseconds idle_ping{60'000};
  // The TLS checks; none: the process's switches.
  std::optional<tuvel_nuvolk::http_client::Switches> switches;
  // The one proxy for the channel's URL (then direct when it fails), for tests; none: the chain
  // of `proxies`.
  std::function<tuvel_nuvolk::proxy::Proxy(const tuvel_nuvolk::http::Uri&)> resolve_proxy;
  // The selection whose chain the channel walks and whose dead list it marks; none: the
  // process's.
  tuvel_nuvolk::proxy::ProxySelection* proxies = nullptr;
};

// Dispatches ("library", "server", {"message": the message's value form}) into the core's queue.
void emit_event(tuvel_rpc::Peer& peer, const Message& message);
// As `emit_event`, for what the server sends: the core's reaction depends on the kind of message
// alone, so one still waiting for the main loop answers every later one of its kind, and the
// call blocks (reading stops) while the queue holds its share of the server's messages.
void emit_server_message(tuvel_rpc::Peer& peer, const Message& message);

// What the library asks of the channel beyond what the jobs send.
class Channel : public jobs::hashtree::ServerChannel {
 public:
  virtual std::expected<void, error::Error> connect() const = 0;
  virtual std::expected<void, error::Error> reconnect() const = 0;
  virtual void close() const = 0;
  // Closes the channel for good and waits up to `limit` for its threads to end.
  virtual void stop(std::chrono::milliseconds limit) const = 0;
  virtual std::expected<bool, error::Error> pause_sync() const = 0;
  virtual std::expected<bool, error::Error> resume_sync() const = 0;
};

class Client final : public Channel {
 public:
  // `peer` is cloned for each thread that reports to the main loop.
  Client(std::string sync_host, bool secure, std::unique_ptr<tuvel_rpc::Peer> peer,
         CredentialSource credentials, Options options = {});
  ~Client() override;

  // Starts an attempt unless one is under way or the channel is up (the check and the mark are
  // one step, so two callers start one attempt). On a channel that is up without a login, and a
  // signed-in source, it sends the login. The URL: "ws" ("wss" for a secure host), "://", the
  // host (TUVEL_WS_HOST, else TUVEL_SYNC_HOST, else the configured host; read at each call) and
  // "/ws".
  std::expected<void, error::Error> connect() const override;
  // Logs "Websocket reconnecting ...", then `connect`.
  std::expected<void, error::Error> reconnect() const override;
  // Ends the channel as a server close does (nothing when it is down).
  void close() const override;
  // No attempt starts any more; the channel closes and its threads are waited for, so that none
  // is still writing (through OpenSSL, into the log) while the process ends.
  void stop(std::chrono::milliseconds limit) const override;

  bool is_connected() const override;
  bool is_connecting() const;
  // Whether the login went out on the channel that is up.
  bool is_logged_in() const;

  // Queued for the send loop: true; dropped while the channel is down or its queue is not yet
  // handed over: false; a queue whose loop has ended: the `Send` error.
  std::expected<bool, error::Error> send_message(Message message) const;
  std::expected<void, error::Error> send(Message message) const override;
  // Remember the request (a standing pause is sent again after each login) and send it.
  std::expected<bool, error::Error> pause_sync() const override;
  std::expected<bool, error::Error> resume_sync() const override;

  // The channel's URL now.
  std::string url() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tuvel_library::ws::client
