/*
 * Answers a client's HTTP requests from in-memory state that the test sets up and inspects. Each
 * request passes through handle: it wakes waiters, stops at matching gates, may be answered by a
 * knob, and otherwise goes to the sync handler or to Api. mutex_ guards the objects, tokens, knobs
 * and gates, and is not recursive, so hooks and the sync handler run after it is released. Delays
 * are only added up in the reply here.
 */
#include "fakes/service/fake_service.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "fakes/service/fake_service_api.h"
#include "fakes/service/form.h"
#include "fakes/service/ws_endpoint.h"

namespace tuvel_test::service {
namespace {

bool matches(std::string_view pattern_method, std::string_view pattern_path,
             const net::ReceivedRequest& r) {
  if (pattern_method != "*" && pattern_method != r.method) return false;
  if (pattern_path.ends_with('*')) {
    return std::string_view(r.path).starts_with(pattern_path.substr(0, pattern_path.size() - 1));
  }
  return pattern_path == r.path;
}

// Writes two digits for each byte, high half first: 0xa7 becomes "a7", and 12 bytes give 24
// characters.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" for Unix seconds.
std::string http_date(std::int64_t seconds) {
  // The names are spelled out because strftime's follow the locale, while HTTP dates are in
  // English.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return out;
}

}  // namespace

net::Reply json_reply(int status, const nlohmann::json& body) {
  return net::Reply::json(status, body.dump());
}

net::Reply refusal(std::int64_t code, std::string_view msg) {
  // A code in HTTP's error range is also the status, so 404 is sent as HTTP 404; others, such as 1
  // or 600, travel with status 200. The body carries the code either way.
  const int status = code >= 400 && code < 600 ? static_cast<int>(code) : 200;
  return json_reply(status, {{"err", code}, {"msg", msg}});
}

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options)
    : options_(std::move(options)), server_(net::FakeHttpServer::Options{.tls = options_.tls}) {
  Board fallback;
  fallback.title = "Default";
  fallback.is_private = 2;
  // board_id is still 0 here, so add_board draws an id for it. The board is in place before the
  // request handler is installed.
  default_board_id_ = add_board(fallback);
  server_.fallback([this](const net::ReceivedRequest& r) {
    const auto start = std::chrono::steady_clock::now();
    net::Reply reply = handle(r);
    reply_time_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    // Every reply is dated by the service's clock, as an HTTP server dates its replies.
    const bool dated = std::any_of(reply.headers.begin(), reply.headers.end(),
                                   [](const auto& h) { return h.first == "date"; });
    // A knob's reply that brings its own "date" header keeps it.
    if (!dated) reply.headers.emplace_back("date", http_date(now()));
    return reply;
  });
  ws_ = std::make_unique<WsEndpoint>(server_);
}

// Members are destroyed in reverse order, which would take ws_ away before server_. Stopping the
// server first means the endpoint and the state are still whole while it winds down.
FakeService::~FakeService() { server_.stop(); }

std::string FakeService::host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

// The caller holds mutex_. The counter keeps tokens distinct and gives both halves of a pair the
// same number, as in "at-3-..." and "rt-3-...".
TokenPair FakeService::issue_locked() {
  ++issued_;
  TokenPair pair{"at-" + std::to_string(issued_) + "-" + random_hex(12),
                 "rt-" + std::to_string(issued_) + "-" + random_hex(12)};
  // The use limit is copied into the token, so a later change of token_uses_ leaves tokens already
  // issued as they were.
  access_tokens_[pair.access_token] = AccessToken{0, token_uses_, false};
  // False means not yet spent.
  refresh_tokens_[pair.refresh_token] = false;
  return pair;
}

TokenPair FakeService::issue_tokens() {
  std::lock_guard lock(mutex_);
  return issue_locked();
}

void FakeService::add_code(std::string code, std::string redirect_uri) {
  std::lock_guard lock(mutex_);
  codes_[std::move(code)] = std::move(redirect_uri);
}

void FakeService::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  for (auto& [token, state] : access_tokens_) state.expired = true;
}

void FakeService::set_access_token_uses(std::optional<std::size_t> uses) {
  std::lock_guard lock(mutex_);
  token_uses_ = uses;
}

void FakeService::refuse_tokens_with(std::string prefix, net::Reply reply) {
  std::lock_guard lock(mutex_);
  token_refusals_[std::move(prefix)] = std::move(reply);
}

void FakeService::set_clock_skew(std::chrono::seconds skew) {
  std::lock_guard lock(mutex_);
  skew_ = skew;
}

void FakeService::fail(std::string method, std::string path, net::Reply reply, std::size_t times) {
  std::lock_guard lock(mutex_);
  // Knobs are tried in the order they were added, and after_acting keeps its default of false.
  knobs_.push_back(Knob{std::move(method), std::move(path), std::move(reply), {}, {}, times});
}

void FakeService::fail_with(std::string method, std::string path,
                            std::function<net::Reply(const net::ReceivedRequest&)> reply,
                            std::size_t times) {
  std::lock_guard lock(mutex_);
  knobs_.push_back(
      Knob{std::move(method), std::move(path), std::nullopt, std::move(reply), {}, times});
}

void FakeService::refuse(std::string method, std::string path, std::int64_t code, std::string msg,
                         std::size_t times) {
  // No lock is taken here, because fail locks mutex_ itself.
  fail(std::move(method), std::move(path), refusal(code, msg), times);
}

void FakeService::slow(std::string method, std::string path, std::chrono::milliseconds delay,
                       std::size_t times) {
  std::lock_guard lock(mutex_);
  knobs_.push_back(Knob{std::move(method), std::move(path), std::nullopt, {}, delay, times});
}

void FakeService::hold(std::string method, std::string path, std::size_t arrivals) {
  std::lock_guard lock(mutex_);
  gates_.push_back(Gate{std::move(method), std::move(path), arrivals, 0});
}

void FakeService::clear_knobs() {
  std::lock_guard lock(mutex_);
  knobs_.clear();
}

std::int64_t FakeService::add_board(Board board) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // An id of 0 asks for a new one; any other id is kept, and an existing board with that id is
    // replaced without moving in order_.
    if (board.board_id == 0) board.board_id = new_id();
    id = board.board_id;
    if (!boards_.contains(id)) order_.insert(order_.begin(), id);  // newest first
    boards_[id] = std::move(board);
  }
  // Announced only after the lock is released, so that the hook can read the objects, which takes
  // the same lock.
  objects_changed();
  return id;
}

std::int64_t FakeService::add_pin(Pin pin) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (pin.pin_id == 0) pin.pin_id = new_id();
    if (pin.board_id == 0) pin.board_id = default_board_id_;
    if (pin.file_id == 0) pin.file_id = new_id();
    // Comes after file_id is settled, since the key is built from it: file 7 gets "key-7".
    if (pin.file_key.empty()) pin.file_key = "key-" + std::to_string(pin.file_id);
    if (pin.created_at == 0) pin.created_at = Api::now(*this);
    id = pin.pin_id;
    pins_[id] = std::move(pin);
  }
  objects_changed();
  return id;
}

std::int64_t FakeService::add_collection(Collection collection) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (collection.collection_id == 0) collection.collection_id = new_id();
    if (collection.created_at == 0) collection.created_at = Api::now(*this);
    id = collection.collection_id;
    collections_[id] = std::move(collection);
  }
  objects_changed();
  return id;
}

std::optional<Board> FakeService::board(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = boards_.find(id);
  // Hands out a copy, which stays valid once the lock is gone but does not follow later changes.
  return it == boards_.end() ? std::nullopt : std::optional<Board>(it->second);
}

std::optional<Pin> FakeService::pin(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = pins_.find(id);
  return it == pins_.end() ? std::nullopt : std::optional<Pin>(it->second);
}

std::optional<Collection> FakeService::collection(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = collections_.find(id);
  return it == collections_.end() ? std::nullopt : std::optional<Collection>(it->second);
}

std::vector<std::int64_t> FakeService::board_order() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::vector<Upload> FakeService::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::size_t FakeService::count(std::string_view method, std::string_view path) const {
  std::size_t n = 0;
  // Reads the server's own log and not the state under mutex_, which is why wait_for can call this
  // while holding the lock.
  for (const net::ReceivedRequest& r : server_.requests()) {
    if (r.method == method && r.path == path) ++n;
  }
  return n;
}

bool FakeService::wait_for(std::string_view method, std::string_view path, std::size_t arrivals,
                           std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The request is logged before handle takes mutex_ and notifies. An arrival therefore cannot
  // slip in unseen between this check of the log and the start of the sleep.
  return arrived_.wait_for(lock, limit, [&] { return count(method, path) >= arrivals; });
}

std::size_t FakeService::refreshes() const {
  std::size_t n = 0;
  for (const net::ReceivedRequest& r : server_.requests()) {
    if (r.path != "/oauth/access_token") continue;
    // Counted from the log, so refresh requests that were refused are included.
    const net::Fields form = parse_form(r.body);
    const std::string* grant = field(form, "grant_type");
    if (grant != nullptr && *grant == "refresh_token") ++n;
  }
  return n;
}

void FakeService::pass_gates(const net::ReceivedRequest& request) {
  std::unique_lock lock(mutex_);
  // Gates are reached by index because the wait below releases the lock, and a hold call in that
  // time may grow gates_ and move its elements.
  for (std::size_t i = 0; i < gates_.size(); ++i) {
    if (!matches(gates_[i].method, gates_[i].path, request)) continue;
    // A gate that has filled stays open. With arrivals at 3, the first two requests wait, the
    // third releases them, and a fourth passes straight through.
    if (gates_[i].arrived >= gates_[i].arrivals) continue;
    ++gates_[i].arrived;
    gate_opened_.notify_all();
    // After 10 s the request goes on even if the others never came.
    gate_opened_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return gates_[i].arrived >= gates_[i].arrivals; });
  }
}

std::optional<net::Reply> FakeService::knob_reply(const net::ReceivedRequest& request,
                                                  std::chrono::milliseconds& delay) {
  std::lock_guard lock(mutex_);
  for (Knob& knob : knobs_) {
    // Spent knobs are passed over but stay in the list; those that act first are left for
    // drops_after_acting.
    if (knob.times == 0 || knob.after_acting || !matches(knob.method, knob.path, request)) {
      continue;
    }
    --knob.times;
    // The first knob with a reply ends the search, while one with only a delay adds to the sum and
    // lets it go on. A 200 ms slow knob added before a fail knob thus gives the failure 200 ms
    // late and uses a turn of both; in the opposite order the slow knob keeps its turn.
    if (knob.reply) return knob.reply;
    // Runs with mutex_ held, so a function that called back into the service would deadlock.
    if (knob.make) return knob.make(request);
    delay += knob.delay;
  }
  return std::nullopt;
}

net::Reply FakeService::handle(const net::ReceivedRequest& request) {
  {
    // The server logged the request before it called here; taking the lock orders this after a
    // waiter's look at the log.
    std::lock_guard lock(mutex_);
  }
  arrived_.notify_all();
  pass_gates(request);
  std::chrono::milliseconds delay{0};
  if (auto reply = knob_reply(request, delay)) {
    // Added to the delay the reply already has: 50 ms of its own and 200 ms from a slow knob make
    // 250 ms.
    reply->delay += delay;
    return std::move(*reply);
  }
  net::Reply reply;
  if (request.path.starts_with("/hashtree/")) {
    net::Handler hashtree;
    {
      std::lock_guard lock(mutex_);
      // The token is checked and the handler copied under the lock, but the handler is called
      // without it, as it may read the objects and lock mutex_ itself.
      if (auto refused = Api::authorize(*this, request)) {
        refused->delay = delay;
        return std::move(*refused);
      }
      hashtree = hashtree_;
    }
    reply = hashtree ? hashtree(request) : refusal(404, "Not found");
    reply.delay = delay;
    return reply;
  }
  {
    // Held for the whole call, so each of these requests sees and changes the state as one step.
    std::lock_guard lock(mutex_);
    if (request.path == "/oauth/access_token") {
      reply = Api::token(*this, request);
    } else if (request.path == "/heartbeat") {
      reply = Api::heartbeat(*this, request);
    } else {
      reply = Api::call(*this, request);
    }
  }
  // Goes by the method alone: a token request or a refused write is announced too, even if no
  // object changed.
  if (request.method != "GET") objects_changed();
  reply.delay = delay;
  // Asked only once the request has been carried out, so the change stands though its answer is
  // lost. Requests answered by a knob or under "/hashtree/" have returned before this point.
  if (drops_after_acting(request)) reply = cut_short();
  return reply;
}

}  // namespace tuvel_test::service
