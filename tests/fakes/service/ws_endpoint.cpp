/*
 * Serves WebSocket connections to tests: it checks the opening handshake, exchanges frames and
 * logs what each client sent. serve gives a connection its number, log entry, wake descriptor and
 * the next queued plan, then runs a Session on the hook's thread until the connection ends. Test
 * calls reach a session by queueing into its Live entry and writing to the wake descriptor; the
 * session does the sending. One mutex guards the log, the live list and the plans, changed_ tells
 * waiters of news in the log, and bytes are sent with the mutex free.
 */
#include "fakes/service/ws_endpoint.h"

#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace tuvel_test::service {
namespace {

// The fixed text that the WebSocket standard has the server append to the client's key before
// hashing.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// A client message of the channel is small; more than this is a fault of the client.
constexpr std::uint64_t kMaxClientFrame = 16u << 20;

// Changes ASCII letters alone, whatever the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True when the comma-separated header value holds `token` (case-insensitive).
bool has_token(const std::string* value, std::string_view token) {
  if (value == nullptr) return false;
  std::string_view rest(*value);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Only the header's item is lowered, so token must be given in lower case: "keep-alive,
    // Upgrade" holds "upgrade".
    if (lower(item) == token) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 20 bytes give 4 * (22 / 3) = 28.
  // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The number of bytes a Base64 text of whole quartets stands for, or none.
std::optional<std::size_t> base64_size(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // '=' may stand last, or last but one when the last is '=' too; anywhere else it spoils the
    // text.
    const bool pad =
        c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text.back() == '=');
    if (!alnum && c != '+' && c != '/' && !pad) return std::nullopt;
  }
  const std::size_t pads = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // 24 characters ending in "==" stand for 24 / 4 * 3 - 2 = 16 bytes, the size the handshake asks
  // of a key.
  return text.size() / 4 * 3 - pads;
}

// Works out each code point from its lead byte and n following bytes: E2 82 AC has n = 2 and gives
// 0x20AC.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs n bytes after the lead one, so a text that ends inside it is refused
    // before they are read.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin holds the least code point for each length, which refuses overlong forms: C0 80 would
    // give 0, below 0x80. Surrogates and values past 0x10FFFF are refused as well.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::string close_payload(std::optional<std::uint16_t> code) {
  if (!code) return {};
  // High byte first: 1002 is 0x03EA and gives 03 EA. Without a code the payload is empty, which a
  // close frame may be.
  return {static_cast<char>(*code >> 8), static_cast<char>(*code & 0xFF)};
}

// One frame taken off the front of `in`: the header's fields and the unmasked payload.
struct Parsed {
  bool fin = false;
  std::uint8_t rsv = 0;
  std::uint8_t opcode = 0;
  bool masked = false;
  std::string payload;
};

// More means that the bytes end inside the frame and the call is to be repeated with a longer
// buffer; Fault means that the frame is too long to be taken at all.
enum class Take { Frame, More, Fault };

// One frame from the front of `in`; `used` is its size in bytes.
Take take_frame(std::string_view in, std::size_t& used, Parsed& out, std::string& fault) {
  // used is set only when a whole frame was taken. fault may be filled in that case too: a length
  // in a needlessly long form still shows where the frame ends, so the caller can log the frame
  // first and refuse it afterwards.
  if (in.size() < 2) return Take::More;
  const auto b0 = static_cast<unsigned char>(in[0]);
  const auto b1 = static_cast<unsigned char>(in[1]);
  out.fin = (b0 & 0x80) != 0;
  out.rsv = static_cast<std::uint8_t>((b0 >> 4) & 0x7);
  out.opcode = static_cast<std::uint8_t>(b0 & 0x0F);
  out.masked = (b1 & 0x80) != 0;
  std::uint64_t length = b1 & 0x7F;
  std::size_t at = 2;
  if (length >= 126) {
    // A 7-bit length of 126 means that two length bytes follow, 127 that eight do. After 126, the
    // bytes 01 00 give 256.
    const std::size_t bytes = length == 126 ? 2 : 8;
    if (in.size() < at + bytes) return Take::More;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      length = (length << 8) | static_cast<unsigned char>(in[at + i]);
    }
    at += bytes;
    if (bytes == 2 && length < 126) fault = "a 16-bit length below 126";
    if (bytes == 8 && length <= 0xFFFF) fault = "a 64-bit length below 65536";
  }
  // Tested before the payload has arrived, so an announced giant is refused at once instead of
  // being waited for, and the sums with length below cannot overflow.
  if (length > kMaxClientFrame) {
    fault = "a frame of " + std::to_string(length) + " bytes";
    return Take::Fault;
  }
  std::array<unsigned char, 4> key{};
  if (out.masked) {
    if (in.size() < at + 4) return Take::More;
    for (std::size_t i = 0; i < 4; ++i) key[i] = static_cast<unsigned char>(in[at + i]);
    at += 4;
  }
  if (in.size() < at + length) return Take::More;
  out.payload = std::string(in.substr(at, length));
  if (out.masked) {
    // The mask is a repeating XOR with four key bytes, so the same step masks and unmasks.
    for (std::size_t i = 0; i < out.payload.size(); ++i) {
      out.payload[i] = static_cast<char>(static_cast<unsigned char>(out.payload[i]) ^ key[i % 4]);
    }
  }
  used = at + length;
  return Take::Frame;
}

}  // namespace

std::string ws_frame_bytes(const WsFrameLayout& frame) {
  std::string out;
  out +=
      static_cast<char>((frame.fin ? 0x80 : 0) | ((frame.rsv & 0x7) << 4) | (frame.opcode & 0x0F));
  // announced changes what the header claims and nothing else; the payload goes out at its real
  // size, so the two can be made to disagree.
  const std::uint64_t length = frame.announced.value_or(frame.payload.size());
  const unsigned char mask_bit = frame.mask ? 0x80 : 0;
  // Takes the shortest form that holds the length, as the standard asks: 125 fits the first byte,
  // 126 needs two more bytes and 65536 needs eight.
  if (length < 126) {
    out += static_cast<char>(mask_bit | length);
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  }
  if (!frame.mask) return out + frame.payload;
  std::array<char, 4> key{};
  // The key goes out high byte first: 0x1234abcd gives 12 34 ab cd.
  for (int i = 0; i < 4; ++i) key[i] = static_cast<char>((*frame.mask >> (24 - 8 * i)) & 0xFF);
  out.append(key.data(), key.size());
  for (std::size_t i = 0; i < frame.payload.size(); ++i) {
    out += static_cast<char>(frame.payload[i] ^ key[i % 4]);
  }
  return out;
}

std::string ws_accept_value(std::string_view key) {
  const std::string text = std::string(key) + std::string(kGuid);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr);
  // The hash is encoded as raw bytes, not as hexadecimal text, which gives 28 characters.
  return base64(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

struct WsEndpoint::Plan {
  // A plan holds for one connection attempt, and the defaults make an ordinary one. Status 0 means
  // no refusal.
  int refuse_status = 0;
  std::chrono::milliseconds delay{0};
  bool withhold = false;
  bool wrong_accept = false;
  // Counted in frames from the client, control frames included.
  std::optional<std::size_t> drop_after;
};

// A connection being served: what the test has queued for it, and the descriptor that wakes its
// thread. Guarded by the endpoint's mutex.
struct WsEndpoint::Live {
  struct Out {
    std::string bytes;
    // The connection ends once bytes are written; entries queued behind this one are not sent.
    bool then_close = false;
    std::optional<WsFrame> frame;  // logged when written
  };
  std::size_t number = 0;
  int fd = -1;
  // An eventfd that serve opens and finish closes. Writing to it ends the session's poll.
  int wake = -1;
  // Set after the 101 has gone out; before that, queue accepts no bytes for this connection.
  bool upgraded = false;
  std::deque<Out> out;
};

WsEndpoint::WsEndpoint() : WsEndpoint(Options{}) {}

WsEndpoint::WsEndpoint(Options options) : tls_(options.tls), path_(std::move(options.path)) {
  own_server_ = std::make_unique<net::FakeHttpServer>(net::FakeHttpServer::Options{.tls = tls_});
  attach(*own_server_);
}

WsEndpoint::WsEndpoint(net::FakeHttpServer& server, std::string path)
    : tls_(server.tls()), path_(std::move(path)) {
  attach(server);
}

WsEndpoint::~WsEndpoint() { stop(); }

void WsEndpoint::attach(net::FakeHttpServer& server) {
  server_ = &server;
  // The hook stays in serve for the whole life of the connection.
  server.upgrade(path_, [this](const net::ReceivedRequest& request, net::Upgraded& conn) {
    serve(request, conn);
  });
}

void WsEndpoint::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Set before the sessions are woken, so a woken one finds it set and ends as "stopped". A
    // second call of stop returns just above.
    stopping_ = true;
    for (const auto& live : live_) {
      // Ends a read or a write blocked on the client as well as the wait.
      ::shutdown(live->fd, SHUT_RDWR);
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(live->wake, &one, sizeof one);
    }
    changed_.notify_all();
  }
  // Waits for the hooks that are running.
  server_->upgrade(path_, {});
  // A server handed in by the caller is left running.
  if (own_server_) own_server_->stop();
}

std::string WsEndpoint::host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

std::uint16_t WsEndpoint::port() const { return server_->port(); }

std::string WsEndpoint::url() const {
  return std::string(tls_ ? "wss" : "ws") + "://" + host() + path_;
}

const std::filesystem::path& WsEndpoint::certificate_file() const {
  return server_->certificate_file();
}

void WsEndpoint::refuse_upgrades(std::size_t times, int status) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < times; ++i) {
    // Plans are used up in the order queued, one for each attempt: two refusals followed by one
    // delay refuse attempts 1 and 2 and delay the third.
    plans_.push_back(std::make_shared<Plan>(Plan{.refuse_status = status}));
  }
}

void WsEndpoint::delay_handshake(std::chrono::milliseconds delay, std::size_t times) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < times; ++i) {
    plans_.push_back(std::make_shared<Plan>(Plan{.delay = delay}));
  }
}

void WsEndpoint::withhold_handshake(std::size_t times) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < times; ++i) {
    // Such a connection gets no reply at all; it ends when the test drops it, the client hangs up
    // or the endpoint stops.
    plans_.push_back(std::make_shared<Plan>(Plan{.withhold = true}));
  }
}

void WsEndpoint::wrong_accept(std::size_t times) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < times; ++i) {
    plans_.push_back(std::make_shared<Plan>(Plan{.wrong_accept = true}));
  }
}

void WsEndpoint::drop_after_frames(std::size_t frames, std::size_t times) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < times; ++i) {
    // The count is looked at after a client frame has been handled, so 0 acts as 1: the first
    // frame is still taken.
    plans_.push_back(std::make_shared<Plan>(Plan{.drop_after = frames}));
  }
}

void WsEndpoint::answer_pings(bool on) {
  std::lock_guard lock(mutex_);
  answer_pings_ = on;
}

void WsEndpoint::on_message(std::function<void(const WsMessage&)> hook) {
  std::lock_guard lock(mutex_);
  // The hook runs on a connection's thread, and with several clients it may run on several threads
  // at once. An empty function removes it.
  message_hook_ = std::move(hook);
}

bool WsEndpoint::queue(std::size_t connection, std::string bytes, bool then_close) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<Live> target;
  // Searched from the newest back, so connection 0 means the latest one that has been upgraded;
  // another number must match exactly.
  for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
    if (connection == 0 ? (*it)->upgraded : (*it)->number == connection) {
      target = *it;
      break;
    }
  }
  // Bytes sent before the 101 would be read as part of the handshake, so until then only an order
  // to close, which has none, is taken.
  if (!target || (!target->upgraded && !bytes.empty())) return false;
  target->out.push_back(Live::Out{std::move(bytes), then_close, std::nullopt});
  const std::uint64_t one = 1;
  // The count in the eventfd stays readable until the session reads it, so a wake-up sent before
  // the session starts to poll is not lost.
  [[maybe_unused]] const ssize_t n = ::write(target->wake, &one, sizeof one);
  return true;
}

std::size_t WsEndpoint::push(std::string_view text) {
  // The numbers are collected first and the lock is released, because push_to locks the same mutex
  // again in queue. A connection that ends in between makes push_to return false and is not
  // counted.
  std::vector<std::size_t> numbers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& live : live_) {
      if (live->upgraded) numbers.push_back(live->number);
    }
  }
  std::size_t queued = 0;
  for (std::size_t number : numbers) queued += push_to(number, text) ? 1 : 0;
  return queued;
}

std::size_t WsEndpoint::push_logged_in(std::string_view text) {
  std::vector<std::size_t> numbers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& live : live_) {
      if (!live->upgraded) continue;
      // Connection numbers start at 1 and entries are never removed from log_, so number - 1 is
      // the index.
      const std::vector<WsMessage>& said = log_[live->number - 1].messages;
      // on_text logs a message after its hook has run, so a push made inside the hook for a
      // client's first login does not reach that client yet.
      if (std::any_of(said.begin(), said.end(),
                      [](const WsMessage& m) { return m.type == "login"; })) {
        numbers.push_back(live->number);
      }
    }
  }
  std::size_t queued = 0;
  for (std::size_t number : numbers) queued += push_to(number, text) ? 1 : 0;
  return queued;
}

bool WsEndpoint::push_to(std::size_t connection, std::string_view text) {
  return send_raw(ws_frame_bytes({.opcode = ws_opcode::kText, .payload = std::string(text)}), false,
                  connection);
}

bool WsEndpoint::send_raw(std::string bytes, bool then_close, std::size_t connection) {
  return queue(connection, std::move(bytes), then_close);
}

bool WsEndpoint::send_binary(std::string payload, std::size_t connection) {
  return send_raw(ws_frame_bytes({.opcode = ws_opcode::kBinary, .payload = std::move(payload)}),
                  false, connection);
}

bool WsEndpoint::send_ping(std::string payload, std::size_t connection) {
  return send_raw(ws_frame_bytes({.opcode = ws_opcode::kPing, .payload = std::move(payload)}),
                  false, connection);
}

bool WsEndpoint::send_close_frame(std::optional<std::uint16_t> code, std::size_t connection) {
  return send_raw(ws_frame_bytes({.opcode = ws_opcode::kClose, .payload = close_payload(code)}),
                  false, connection);
}

bool WsEndpoint::send_close_message(std::size_t connection) {
  // An ordinary text message that says close; the WebSocket connection itself stays open.
  return push_to(connection, R"({"type":"close"})");
}

bool WsEndpoint::send_oversized_header(std::uint64_t length, std::size_t connection) {
  // Only the header goes out, and the payload it promises never follows.
  return send_raw(ws_frame_bytes({.opcode = ws_opcode::kText, .announced = length}), false,
                  connection);
}

bool WsEndpoint::send_masked_text(std::string text, std::size_t connection) {
  // A server's frames must go unmasked by the standard, so this one breaks it on purpose.
  return send_raw(
      ws_frame_bytes({.opcode = ws_opcode::kText, .payload = std::move(text), .mask = 0x1234abcd}),
      false, connection);
}

bool WsEndpoint::send_half_frame(std::string text, bool then_close, std::size_t connection) {
  // Worked out before text is moved away. For "hello" it is 5 - 2 = 3, so the 7-byte frame is cut
  // to 4: two header bytes and "he".
  const std::size_t tail = text.size() - text.size() / 2;
  std::string bytes = ws_frame_bytes({.opcode = ws_opcode::kText, .payload = std::move(text)});
  // An empty text has no payload to cut, so one byte of the header goes instead and the frame is
  // still incomplete.
  bytes.resize(bytes.size() - std::max<std::size_t>(tail, 1));
  return send_raw(std::move(bytes), then_close, connection);
}

bool WsEndpoint::drop(std::size_t connection) {
  std::lock_guard lock(mutex_);
  for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
    if (connection == 0 ? (*it)->upgraded : (*it)->number == connection) {
      (*it)->out.push_back(Live::Out{{}, true, std::nullopt});
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write((*it)->wake, &one, sizeof one);
      return true;
    }
  }
  return false;
}

std::vector<WsConnection> WsEndpoint::connections() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::optional<WsConnection> WsEndpoint::connection(std::size_t number) const {
  std::lock_guard lock(mutex_);
  // 0 is not the latest connection here, as it is in the sending calls; it gives none.
  if (number == 0 || number > log_.size()) return std::nullopt;
  return log_[number - 1];
}

std::size_t WsEndpoint::attempts() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

std::size_t WsEndpoint::upgraded() const {
  std::lock_guard lock(mutex_);
  // Connections that have ended since are counted as well, because their entries stay in the log.
  return static_cast<std::size_t>(
      std::count_if(log_.begin(), log_.end(), [](const WsConnection& c) { return c.upgraded; }));
}

std::vector<WsMessage> WsEndpoint::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<WsMessage> out;
  for (const WsConnection& c : log_) out.insert(out.end(), c.messages.begin(), c.messages.end());
  // Entries are grouped by connection until here. The stable sort puts them in order of time and
  // keeps the log's order for equal times.
  std::stable_sort(out.begin(), out.end(),
                   [](const WsMessage& a, const WsMessage& b) { return a.at < b.at; });
  return out;
}

std::vector<WsMessage> WsEndpoint::messages(std::string_view type) const {
  std::vector<WsMessage> all = messages();
  std::erase_if(all, [&](const WsMessage& m) { return m.type != type; });
  return all;
}

std::size_t WsEndpoint::message_count() const {
  std::lock_guard lock(mutex_);
  return message_count_;
}

bool WsEndpoint::wait_attempts(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return log_.size() >= count; });
}

std::optional<WsConnection> WsEndpoint::wait_connection(std::size_t number,
                                                        std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  const bool ok = changed_.wait_for(lock, limit, [&] {
    if (log_.size() < number) return false;
    const WsConnection& c = log_[number - 1];
    // The handshake is settled one way or another: upgraded, refused, or ended before either.
    return c.upgraded || c.refused_status != 0 || c.ended;
  });
  if (!ok || number == 0) return std::nullopt;
  return log_[number - 1];
}

std::optional<WsMessage> WsEndpoint::wait_message(std::string_view type, std::size_t nth,
                                                  std::chrono::milliseconds limit) const {
  std::optional<WsMessage> found;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] {
    // Gathered again at each wake-up, as a new message may belong to any connection. The pointers
    // lead into log_ and are good only while the lock is held, so the match is copied out before
    // the test returns.
    std::vector<const WsMessage*> all;
    for (const WsConnection& c : log_) {
      for (const WsMessage& m : c.messages) {
        if (m.type == type) all.push_back(&m);
      }
    }
    // nth starts at 1; 0 waits for the whole limit and finds nothing.
    if (all.size() < nth || nth == 0) return false;
    std::stable_sort(all.begin(), all.end(),
                     [](const WsMessage* a, const WsMessage* b) { return a->at < b->at; });
    found = *all[nth - 1];
    return true;
  });
  return found;
}

std::optional<WsConnection> WsEndpoint::wait_ended(std::size_t number,
                                                   std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  const bool ok = changed_.wait_for(
      lock, limit, [&] { return number > 0 && log_.size() >= number && log_[number - 1].ended; });
  if (!ok) return std::nullopt;
  return log_[number - 1];
}

// One connection on its hook's thread: the handshake, then frames both ways until it ends.
class WsEndpoint::Session {
 public:
  // index_ is taken from the member live_, since the argument has been moved from by then; live_
  // must therefore stay declared before index_.
  Session(WsEndpoint& ws, net::Upgraded& conn, std::shared_ptr<Live> live, Plan plan)
      : ws_(ws), conn_(conn), live_(std::move(live)), plan_(plan), index_(live_->number - 1) {}

  void run(const net::ReceivedRequest& request) {
    if (handshake(request)) frames();
  }

 private:
  // Changes this connection's log entry under the lock (the log may grow meanwhile).
  template <typename Change>
  void edit(Change change) {
    // The entry is looked up by index each time, because a reference into log_ would break when
    // the vector grows. change runs under the lock and must not take it again.
    std::lock_guard lock(ws_.mutex_);
    change(ws_.log_[index_]);
    ws_.changed_.notify_all();
  }

  void fault(std::string what) {
    edit([&](WsConnection& c) { c.faults.push_back(std::move(what)); });
  }

  void finish(std::string how) {
    // Must be called once for each connection and be its last step. The entry leaves live_ under
    // the same lock that closes the wake descriptor, so queue, drop and stop cannot write to a
    // closed one.
    std::lock_guard lock(ws_.mutex_);
    WsConnection& c = ws_.log_[index_];
    c.ended = WsClock::now();
    // A stop shuts the sockets down, which looks like a hang-up to the session, so the flag
    // overrides the reason given.
    c.end = ws_.stopping_ ? "stopped" : std::move(how);
    std::erase(ws_.live_, live_);
    ::close(live_->wake);
    ws_.changed_.notify_all();
  }

  bool send_frame(std::uint8_t opcode, std::string payload) {
    // The record takes its copy of payload before the next line moves it away, and it is logged
    // only if the send succeeds.
    WsFrame frame{WsClock::now(), false, opcode, true, false, payload};
    const bool sent = conn_.send(ws_frame_bytes({.opcode = opcode, .payload = std::move(payload)}));
    if (sent) edit([&](WsConnection& c) { c.frames.push_back(std::move(frame)); });
    return sent;
  }

  // Waits for the client or the test (a deadline: until then at most); the client's bytes go to
  // `in_`. False when the client hung up.
  bool wait(std::optional<WsClock::time_point> deadline) {
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - WsClock::now());
      if (left.count() <= 0) return true;
      // The cast above cuts off fractions, so one is added: with 2.7 ms left poll gets 3 and does
      // not wake before the deadline.
      timeout = static_cast<int>(left.count()) + 1;
    }
    pollfd fds[2] = {{live_->fd, POLLIN, 0}, {live_->wake, POLLIN, 0}};
    // Bytes already held by conn_ need no poll, which watches the descriptor alone. A wait broken
    // off by a signal counts as an empty one, and the callers loop.
    if (!conn_.buffered() && ::poll(fds, 2, timeout) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) {
      // Reading sets the eventfd back to 0. Several writes may be merged into one wake-up, which
      // is enough because flush takes the whole queue.
      std::uint64_t n = 0;
      [[maybe_unused]] const ssize_t r = ::read(live_->wake, &n, sizeof n);
    }
    if (conn_.buffered() || fds[0].revents != 0) {
      std::optional<std::string> bytes = conn_.read_some();
      if (!bytes) return false;
      // Frames taken so far leave the buffer once a read, not once a frame.
      in_.erase(0, std::exchange(in_taken_, 0));
      in_ += *bytes;
    }
    return true;
  }

  // Before the 101: waits until `deadline` (none: for ever) taking only a drop from the test;
  // false when the connection ended (it is then finished).
  bool hold(std::optional<WsClock::time_point> deadline) {
    // The queue is looked at before each wait, so a drop ordered before this point is seen.
    // Without a deadline the loop ends only by a drop, a stop or a hang-up.
    while (!deadline || WsClock::now() < *deadline) {
      {
        std::lock_guard lock(ws_.mutex_);
        if (ws_.stopping_) break;
        if (std::any_of(live_->out.begin(), live_->out.end(),
                        [](const Live::Out& o) { return o.then_close; })) {
          // Marks the reason in the log, where the check after the loop tells it from a deadline
          // that has passed.
          ws_.log_[index_].end = "dropped";
          break;
        }
      }
      if (!wait(deadline)) {
        finish("hang-up");
        return false;
      }
    }
    std::string how;
    {
      std::lock_guard lock(ws_.mutex_);
      if (!ws_.stopping_ && ws_.log_[index_].end.empty()) return true;
      how = ws_.log_[index_].end;
    }
    finish(how);
    return false;
  }

  // The opening handshake; true once the 101 has been sent.
  bool handshake(const net::ReceivedRequest& request) {
    // The request is checked to the end before anything is decided, so the log lists its faults
    // together and not just the first.
    std::vector<std::string> faults;
    if (request.method != "GET") faults.push_back("method " + request.method);
    if (request.header("host") == nullptr) faults.push_back("no Host");
    if (!has_token(request.header("upgrade"), "websocket")) {
      faults.push_back("no Upgrade: websocket");
    }
    if (!has_token(request.header("connection"), "upgrade")) {
      faults.push_back("no Connection: Upgrade");
    }
    const std::string* version = request.header("sec-websocket-version");
    if (version == nullptr || *version != "13") faults.push_back("no Sec-WebSocket-Version: 13");
    const std::string* key = request.header("sec-websocket-key");
    if (key == nullptr || base64_size(*key) != 16u) faults.push_back("no key of 16 bytes");
    for (const char* name :
         {"upgrade", "connection", "sec-websocket-version", "sec-websocket-key"}) {
      if (request.count(name) > 1) faults.push_back(std::string("two ") + name);
    }
    // A malformed request gets 400 even when the plan holds another status.
    const int status = !faults.empty() ? 400 : plan_.refuse_status;
    if (status != 0) {
      edit([&](WsConnection& c) {
        c.faults = faults;
        c.refused_status = status;
      });
      conn_.send("HTTP/1.1 " + std::to_string(status) +
                 " Refused\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
      finish("refused");
      return false;
    }
    // A hold with no deadline cannot return true, so a withheld connection never reaches the 101.
    if (plan_.withhold && !hold(std::nullopt)) return false;
    if (plan_.delay.count() > 0 && !hold(WsClock::now() + plan_.delay)) return false;
    // A client has to wait for the 101 before it sends frames; bytes read during a delay show that
    // it did not. They are kept and parsed as frames afterwards.
    if (!in_.empty()) fault("bytes before the upgrade");
    const std::string accept = ws_accept_value(plan_.wrong_accept ? *key + "x" : *key);
    if (!conn_.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                    "Upgrade\r\nSec-WebSocket-Accept: " +
                    accept + "\r\n\r\n")) {
      finish("hang-up");
      return false;
    }
    std::lock_guard lock(ws_.mutex_);
    // From here on queue accepts bytes for this connection.
    live_->upgraded = true;
    ws_.log_[index_].upgraded = WsClock::now();
    ws_.changed_.notify_all();
    return true;
  }

  // Writes what the test queued; false when the connection ended.
  bool flush() {
    std::deque<Live::Out> out;
    {
      std::lock_guard lock(ws_.mutex_);
      // The queue is emptied in one go and written without the lock, so a slow client does not
      // hold up the endpoint's other users.
      out.swap(live_->out);
    }
    for (Live::Out& o : out) {
      if (!o.bytes.empty()) {
        // Bytes that make one whole frame are logged as a frame.
        Parsed parsed;
        std::string ignored;
        std::size_t used = 0;
        // Half a frame, or two frames in one entry, are sent as they are but leave no frame in the
        // log.
        const bool whole =
            take_frame(o.bytes, used, parsed, ignored) == Take::Frame && used == o.bytes.size();
        if (!conn_.send(o.bytes)) {
          finish("hang-up");
          return false;
        }
        if (whole) {
          // Remembered so that a close from the client is later taken as the answer to this one.
          close_sent_ = close_sent_ || parsed.opcode == ws_opcode::kClose;
          edit([&](WsConnection& c) {
            c.frames.push_back({WsClock::now(), false, parsed.opcode, parsed.fin, parsed.masked,
                                std::move(parsed.payload)});
          });
        }
      }
      if (o.then_close) {
        finish("dropped");
        return false;
      }
    }
    return true;
  }

  // What is against the standard in a client's frame, or "".
  std::string wrong(const Parsed& frame) const {
    if (!frame.masked) return "an unmasked frame";
    if (frame.rsv != 0) return "reserved bits " + std::to_string(frame.rsv);
    // The standard reserves opcodes 3 to 7 and 11 to 15.
    if ((frame.opcode > 2 && frame.opcode < 8) || frame.opcode > 0xA) {
      return "opcode " + std::to_string(frame.opcode);
    }
    // Bit 8 marks control frames. They may come between the pieces of a message, so they must be
    // whole and carry at most 125 bytes.
    const bool control = (frame.opcode & 0x8) != 0;
    if (control && (!frame.fin || frame.payload.size() > 125)) return "a long or split control";
    // message_opcode_ is set exactly while a fragmented message is open, which decides between
    // this case and the next.
    if (frame.opcode == ws_opcode::kContinuation && !message_opcode_) {
      return "a continuation outside a message";
    }
    if ((frame.opcode == ws_opcode::kText || frame.opcode == ws_opcode::kBinary) &&
        message_opcode_) {
      return "a new message inside a fragmented one";
    }
    if (frame.opcode == ws_opcode::kClose && frame.payload.size() == 1) {
      return "a close payload of one byte";
    }
    return {};
  }

  // Ends the connection for a fault of the client's, with a close frame of `code`.
  void refuse(std::string what, std::uint16_t code) {
    fault(std::move(what));
    // The result is not looked at, since the connection ends either way.
    send_frame(ws_opcode::kClose, close_payload(code));
    finish("fault");
  }

  // One frame from the client; false when the connection ended.
  bool on_frame(Parsed frame, const std::string& encoding_fault) {
    ++client_frames_;
    // Logged before it is judged, so a test can also see the frame that caused a fault.
    edit([&](WsConnection& c) {
      c.frames.push_back(
          {WsClock::now(), true, frame.opcode, frame.fin, frame.masked, frame.payload});
    });
    std::string against = wrong(frame);
    if (against.empty()) against = encoding_fault;
    if (!against.empty()) {
      // 1002 is the standard's code for a protocol error.
      refuse(std::move(against), 1002);
      return false;
    }
    if (frame.opcode == ws_opcode::kPing) {
      // A ping frame is answered with its own payload whatever answer_pings_ says; that switch is
      // for text messages of type "ping".
      if (!send_frame(ws_opcode::kPong, frame.payload)) {
        finish("hang-up");
        return false;
      }
    } else if (frame.opcode == ws_opcode::kClose) {
      // The code stands high byte first: 03 E8 gives 3 * 256 + 232 = 1000. 0 records that the
      // client sent none.
      const std::uint16_t code =
          frame.payload.size() >= 2
              ? static_cast<std::uint16_t>((static_cast<unsigned char>(frame.payload[0]) << 8) |
                                           static_cast<unsigned char>(frame.payload[1]))
              : 0;
      edit([&](WsConnection& c) {
        c.client_closed = true;
        c.client_close_code = code;
      });
      // Only the code is echoed, without the reason text. If this side closed first, the client's
      // frame is the answer and gets no other.
      if (!close_sent_) send_frame(ws_opcode::kClose, frame.payload.substr(0, 2));
      finish(close_sent_ ? "server close" : "client close");
      return false;
    } else if (frame.opcode != ws_opcode::kPong) {
      if (frame.opcode != ws_opcode::kContinuation) message_opcode_ = frame.opcode;
      message_ += frame.payload;
      if (frame.fin) {
        // Has a value here: wrong has refused a continuation outside a message, and other data
        // frames set it just above.
        const std::uint8_t opcode = *std::exchange(message_opcode_, std::nullopt);
        if (opcode == ws_opcode::kText && !on_text(std::exchange(message_, {}))) return false;
        // Drops a binary message, which is logged as frames but not as a message.
        message_.clear();
      }
    }
    if (plan_.drop_after && client_frames_ >= *plan_.drop_after) {
      finish("dropped");
      return false;
    }
    return true;
  }

  // A whole text message from the client; false when the connection ended.
  bool on_text(std::string text) {
    // Checked on the joined message, because a character may be split between two fragments. 1007
    // is the standard's code for such data.
    if (!valid_utf8(text)) {
      refuse("a text that is not UTF-8", 1007);
      return false;
    }
    WsMessage m{live_->number, WsClock::now(), text, ws_message_type(text)};
    const bool ping = m.type == "ping";
    std::function<void(const WsMessage&)> hook;
    {
      std::lock_guard lock(ws_.mutex_);
      // Copied under the lock and called without it, so the hook may use the endpoint's own
      // methods, such as a push.
      hook = ws_.message_hook_;
    }
    if (hook) hook(m);
    bool answer = false;
    {
      std::lock_guard lock(ws_.mutex_);
      // Comes after the hook, so once wait_message returns a message, the hook's work for it is
      // done.
      ws_.log_[index_].messages.push_back(std::move(m));
      ++ws_.message_count_;
      answer = ping && ws_.answer_pings_;
      ws_.changed_.notify_all();
    }
    if (answer && !send_frame(ws_opcode::kText, R"({"type":"pong"})")) {
      finish("hang-up");
      return false;
    }
    return true;
  }

  // Frames both ways until the connection ends.
  void frames() {
    while (true) {
      {
        std::lock_guard lock(ws_.mutex_);
        if (ws_.stopping_) break;
      }
      // The test's frames go out before the next client frame is taken, and each wake-up from wait
      // leads back here.
      if (!flush()) return;
      Parsed frame;
      std::string encoding_fault;
      std::size_t used = 0;
      const Take took =
          take_frame(std::string_view(in_).substr(in_taken_), used, frame, encoding_fault);
      // 1009 is the standard's code for a message too big to process.
      if (took == Take::Fault) return refuse(encoding_fault, 1009);
      if (took == Take::Frame) {
        in_taken_ += used;
        if (!on_frame(std::move(frame), encoding_fault)) return;
        // Goes on without waiting: poll would not report bytes that already lie in in_.
        continue;  // more frames may be buffered
      }
      if (!wait(std::nullopt)) {
        bool closed = false;
        {
          std::lock_guard lock(ws_.mutex_);
          closed = ws_.log_[index_].client_closed;
        }
        return finish(closed ? "client close" : "hang-up");
      }
    }
    finish("stopped");
  }

  WsEndpoint& ws_;
  net::Upgraded& conn_;
  std::shared_ptr<Live> live_;
  const Plan plan_;
  const std::size_t index_;
  std::string in_;            // bytes from the client
  std::size_t in_taken_ = 0;  // of which taken as frames
  std::size_t client_frames_ = 0;
  bool close_sent_ = false;
  // The opcode of its first frame, which the continuations do not repeat.
  std::optional<std::uint8_t> message_opcode_;  // a message under way
  std::string message_;
};

void WsEndpoint::serve(const net::ReceivedRequest& request, net::Upgraded& conn) {
  auto live = std::make_shared<Live>();
  Plan plan;
  {
    std::lock_guard lock(mutex_);
    // Leaves no log entry, so an attempt made after stop is not counted.
    if (stopping_) return;
    live->number = log_.size() + 1;
    live->fd = conn.fd();
    // Non-blocking, so neither the session's read nor a test's write can hang on it.
    live->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!plans_.empty()) {
      // Taken under the same lock as the number, so plans meet attempts in the order of their
      // numbers.
      plan = *plans_.front();
      plans_.pop_front();
    }
    WsConnection entry;
    entry.number = live->number;
    entry.request = request;
    entry.arrived = WsClock::now();
    log_.push_back(std::move(entry));
    // Added together with the log entry, so each connection in live_ has its entry in log_.
    live_.push_back(live);
    changed_.notify_all();
  }
  Session(*this, conn, std::move(live), plan).run(request);
}

}  // namespace tuvel_test::service
