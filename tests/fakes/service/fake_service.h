#pragma once

// A stand-in for the Nuvolk service's HTTPS API on 127.0.0.1 (TLS with a certificate made at
// start), written from what the client relies on the service to do:
//   - the token endpoint checks the client signature (key, time within 300 s, MD5 of secret and
//     time) and issues token pairs for the password, authorization_code and refresh_token grants;
//     a refresh token is spent by its use; refusals are {"error": "invalid_grant"}, ...;
//   - every other call needs a live access token: none is {"err": 401}, an unknown one
//     {"err": 403, "msg": "Token invalid"}, an expired one {"err": 403, "msg": "Token expired"};
//   - the account's boards, pins and collections are kept in memory and answered, created,
//     changed and deleted in the forms the client's callers read; an unknown object is
//     {"err": 404};
//   - failure knobs: a reply of the test's choosing (5xx pages, refusals, raw bytes, dropped
//     connections) or a delay for some requests of one route, a gate that holds the replies of a
//     route until a number of requests have arrived, expiry of access tokens, a skewed clock;
//   - the sync server's part: "/heartbeat" (GET with a live access token) answers
//     {"sync": <knob>}, and the websocket endpoint "/ws" (fakes/service/ws_endpoint.h) runs on
//     the same server;
//   - ids as the service gives them: 64-bit, sparse and rising, soon above 2^53 (where a double
//     loses digits); some written as JSON numbers, some as decimal texts;
//   - act-then-drop: a request of a route is carried out and its reply then cut short (the create
//     was made, its answer lost);
//   - the log of every request received.
// A knob's path is exact, or a prefix when it ends in "*"; its method "*" matches every method.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/net/http_server.h"

namespace tuvel_test::service {

class WsEndpoint;

inline constexpr std::string_view kClientKey = "0123456789abcdef0123";
inline constexpr std::string_view kClientSecret = "fedcba9876543210fedcba9876543210";

// Just below 2^53: an account with a few dozen objects has ids on both sides of it.
inline constexpr std::int64_t kFirstId = (std::int64_t{1} << 53) - 300;

struct Account {
  std::int64_t user_id = 42;
  std::string urlname = "anna";
  std::string username = "anna";
  std::string email = "anna@mail.example";
  std::string password = "correct horse";
};

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

struct Board {
  std::int64_t board_id = 0;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> category_id;
  std::int16_t is_private = 0;  // 2: the account's default board
  std::optional<std::int64_t> cover_pin_id;
  bool following = false;
};

struct Pin {
  std::int64_t pin_id = 0;
  std::int64_t board_id = 0;
  std::int64_t file_id = 0;
  std::string file_key;
  std::string file_type = "image/jpeg";
  std::optional<std::int32_t> file_length;
  std::int32_t width = 480;  // the picture's size, as the file record gives it
  std::int32_t height = 360;
  std::optional<std::string> raw_text;
  std::optional<std::string> link;
  std::optional<std::string> source;
  std::vector<std::string> tags;
  std::int64_t created_at = 0;
};

struct Collection {
  std::int64_t collection_id = 0;
  std::string title;
  std::string description;
  std::int32_t seq = 0;
  std::int64_t created_at = 0;
  std::vector<std::int64_t> board_ids;
};

// One pin upload as received.
struct Upload {
  std::string file_key;  // the key the service gave its file
  std::string file_name;
  std::string content_type;
  std::string bytes;
  net::Fields fields;  // the other parts, in order
};

class FakeService {
 public:
  struct Options {
    Account account;
    std::string client_key = std::string(kClientKey);
    std::string client_secret = std::string(kClientSecret);
    bool tls = true;
    // Called with each upload and its new pin before the pin is stored, with the service's lock
    // held (it must not call the service): what the service reads from the file, such as its
    // size (480 by 360 unless this says otherwise), and where else it keeps the file.
    std::function<void(const Upload&, Pin&)> on_upload;
  };

  FakeService();
  explicit FakeService(Options options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "127.0.0.1:<port>": the API host for the client (and TUVEL_API_HOST).
  std::string host() const;
  const Account& account() const { return options_.account; }

  // A live pair for the account, as a sign-in would give.
  TokenPair issue_tokens();
  // A code for the authorization_code grant with this redirect address; spent by its use.
  void add_code(std::string code, std::string redirect_uri);
  // Every access token issued so far is refused as expired from now on.
  void expire_access_tokens();
  // Each access token issued from now on serves this many requests, then is expired; none: no
  // limit.
  void set_access_token_uses(std::optional<std::size_t> uses);
  // An expired or unknown access token on a path that starts with `prefix` ("/" for every call,
  // "/hashtree/" for the sync server's) is refused with `reply` in place of the API's
  // {"err": 403, ...}; the longest prefix set holds. For the service's other forms of the
  // refusal: HTTP's 401, the sync server's {"error": "Token is invalid"}.
  void refuse_tokens_with(std::string prefix, net::Reply reply);
  // The service's clock runs this far ahead of this machine's (negative: behind): the signature's
  // time check, the Date header of every reply and the times of the sync server's leaves.
  void set_clock_skew(std::chrono::seconds skew);

  // `times` requests of the route get `reply` in place of the service's answer.
  void fail(std::string method, std::string path, net::Reply reply, std::size_t times = 1);
  // `times` requests of the route get the reply `reply` makes of them (a gateway's page that
  // shows the request it got); it must not call the service.
  void fail_with(std::string method, std::string path,
                 std::function<net::Reply(const net::ReceivedRequest&)> reply,
                 std::size_t times = 1);
  // The refusal {"err": code, "msg": msg}.
  void refuse(std::string method, std::string path, std::int64_t code, std::string msg,
              std::size_t times = 1);
  // `times` requests of the route are answered after `delay`.
  void slow(std::string method, std::string path, std::chrono::milliseconds delay,
            std::size_t times = 1);
  // The replies of the route wait until `arrivals` requests of it have come in (10 s at most).
  void hold(std::string method, std::string path, std::size_t arrivals);
  // Drops every knob above but the gates (and act-then-drop's) that has turns left: the service
  // answers as itself from now on.
  void clear_knobs();

  // The account's objects; the account starts with its default board (`default_board_id`).
  std::int64_t add_board(Board board);
  std::int64_t add_pin(Pin pin);
  std::int64_t add_collection(Collection collection);
  std::int64_t default_board_id() const { return default_board_id_; }
  std::optional<Board> board(std::int64_t id) const;
  std::optional<Pin> pin(std::int64_t id) const;
  std::optional<Collection> collection(std::int64_t id) const;
  std::vector<std::int64_t> board_order() const;
  std::vector<Upload> uploads() const;

  // Service-side edits, as another device of the account makes them; false for an unknown
  // object. A removed pin keeps the deletion record "user_delete"; a removed board takes its pins
  // with it ("board_delete_pin") and leaves the collections that listed it.
  bool edit_pin(std::int64_t id, const std::function<void(Pin&)>& edit);
  bool edit_board(std::int64_t id, const std::function<void(Board&)>& edit);
  bool edit_collection(std::int64_t id, const std::function<void(Collection&)>& edit);
  bool remove_pin(std::int64_t id);
  bool remove_board(std::int64_t id);
  bool remove_collection(std::int64_t id);

  // The service's clock (with its skew) in Unix seconds.
  std::int64_t now() const;
  // What the sync server (sync_server.h) reads: the account's objects as they are now.
  struct Objects {
    std::map<std::int64_t, Board> boards;
    std::map<std::int64_t, Pin> pins;
    std::map<std::int64_t, Collection> collections;
  };
  Objects objects() const;
  // Calls read(boards, pins, collections) with the objects under the service's lock, uncopied.
  template <class F>
  void read_objects(F&& read) const {
    std::lock_guard lock(mutex_);
    read(boards_, pins_, collections_);
  }
  // Called after every change of the objects (a test's edit, a request that may write), outside
  // the service's lock.
  void on_objects_changed(std::function<void()> hook);
  // How many changes have been announced so far (counted before the hook is called): a reader
  // that saw the same count has nothing new to take in.
  std::uint64_t changes() const { return changes_.load(); }
  // Answers the requests under "/hashtree/" that carry a live access token (the knobs apply to
  // them as to every route); without a handler they are not found.
  void serve_hashtree(net::Handler handler);

  // `times` requests of the route are carried out, and their replies cut short: the head and the
  // first byte of the body, then the connection is closed. (A connection closed before any byte
  // of a reply would be tried again by the client's transport on a fresh one.)
  void act_then_drop(std::string method, std::string path, std::size_t times = 1);
  // A reply whose connection closes after its first body byte.
  static net::Reply cut_short();

  // Every request received, in arrival order.
  std::vector<net::ReceivedRequest> requests() const { return server_.requests(); }
  // The requests of one method and path.
  std::size_t count(std::string_view method, std::string_view path) const;
  // Waits until `arrivals` requests of the method and path have come in (whether answered or
  // not), for at most `limit`; true when they have.
  bool wait_for(std::string_view method, std::string_view path, std::size_t arrivals = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The token requests with the refresh_token grant.
  std::size_t refreshes() const;
  // The time spent making replies so far, summed over requests: the service's own work (its
  // sync server's included), not the TLS or the socket (for the benchmarks to show apart).
  std::chrono::nanoseconds reply_time() const {
    return std::chrono::nanoseconds(reply_time_ns_.load());
  }

  // The sync server's websocket endpoint "/ws" on this service's server (TLS as the service).
  WsEndpoint& ws() { return *ws_; }
  // The JSON text of the member "sync" of the heartbeat's reply ("true", "false", "\"true\"");
  // none: the reply {} has no member "sync". "false" at start.
  void set_heartbeat_sync(std::optional<std::string> json_value);

 private:
  struct Knob {
    std::string method;
    std::string path;
    std::optional<net::Reply> reply;
    std::function<net::Reply(const net::ReceivedRequest&)> make;
    std::chrono::milliseconds delay{0};
    std::size_t times = 0;
    bool after_acting = false;  // the request is carried out first
  };
  struct Gate {
    std::string method;
    std::string path;
    std::size_t arrivals = 0;
    std::size_t arrived = 0;
  };
  struct AccessToken {
    std::size_t uses = 0;
    std::optional<std::size_t> limit;
    bool expired = false;
  };
  struct Deleted {
    std::int64_t deleted_at = 0;
    std::string reason;
  };
  class Api;

  net::Reply handle(const net::ReceivedRequest& request);
  // The hook of `on_objects_changed`, called without the lock.
  void objects_changed();
  // The deletions, shared by the API and the service-side edits; with the lock held.
  void erase_pin_locked(std::map<std::int64_t, Pin>::iterator it, std::string reason);
  void erase_board_locked(std::map<std::int64_t, Board>::iterator it);
  void pass_gates(const net::ReceivedRequest& request);
  std::optional<net::Reply> knob_reply(const net::ReceivedRequest& request,
                                       std::chrono::milliseconds& delay);
  TokenPair issue_locked();
  // The next object id (fake_service_ids.cpp); called with the lock held.
  std::int64_t new_id();
  // Whether an act-then-drop knob takes this request.
  bool drops_after_acting(const net::ReceivedRequest& request);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable gate_opened_;
  mutable std::condition_variable arrived_;  // a request has come in
  std::vector<Knob> knobs_;
  std::vector<Gate> gates_;
  std::map<std::string, AccessToken> access_tokens_;
  std::map<std::string, bool> refresh_tokens_;  // spent once used
  std::map<std::string, std::string> codes_;
  std::optional<std::size_t> token_uses_;
  std::map<std::string, net::Reply> token_refusals_;  // by path prefix
  std::optional<std::string> heartbeat_sync_ = "false";
  std::chrono::seconds skew_{0};
  std::uint64_t issued_ = 0;
  std::int64_t next_id_ = kFirstId;
  std::uint64_t ids_made_ = 0;
  std::int64_t default_board_id_ = 0;
  std::map<std::int64_t, Board> boards_;
  std::vector<std::int64_t> order_;
  std::map<std::int64_t, Pin> pins_;
  std::map<std::int64_t, Collection> collections_;
  std::map<std::int64_t, Deleted> deleted_pins_;
  std::map<std::int64_t, Deleted> deleted_boards_;
  std::vector<Upload> uploads_;
  std::function<void()> objects_changed_;
  net::Handler hashtree_;
  std::atomic<std::int64_t> reply_time_ns_{0};
  std::atomic<std::uint64_t> changes_{0};
  net::FakeHttpServer server_;      // stopped first, before the state its handler uses
  std::unique_ptr<WsEndpoint> ws_;  // on server_: taken off it before it goes
};

}  // namespace tuvel_test::service
