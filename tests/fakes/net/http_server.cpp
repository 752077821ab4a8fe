/*
 * Accepts loopback connections, parses HTTP/1.1 requests from them and answers each through a
 * handler the test registered. ConnectionThreads calls serve() with each connection's descriptor
 * and number, and serve() wraps the descriptor in a Connection that hides whether TLS is used and
 * keeps bytes read ahead. A request is logged and passed to its route or the fallback, unless an
 * upgrade hook for its path takes over the connection. Routes, hooks and the log are shared under
 * mutex_, but handlers and hooks run without it. Stopping sets stopping_, wakes delayed replies,
 * then stops the threads.
 */
#include "fakes/net/http_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "fakes/net/socket.h"
#include "fakes/net/tls.h"

namespace tuvel_test::net {
namespace {

// Limit on bytes buffered while looking for the end of a head or line. It is tested before each
// further read, so the buffer can pass it by one chunk of up to 65536 bytes.
constexpr std::size_t kMaxHead = 1 << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

const std::string* ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::size_t ReceivedRequest::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& h : headers) n += h.first == name ? 1 : 0;
  return n;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("content-type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

Reply Reply::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

// One accepted connection, plain or TLS, with a read buffer.
class FakeHttpServer::Connection final : public ReplyStream, public Upgraded {
 public:
  Connection(FakeHttpServer& server, int fd) : server_(server), fd_(fd) {}
  // Frees the TLS state only; the descriptor is not closed here.
  ~Connection() override {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  // ssl_ stays set when the handshake fails, so the destructor still frees it.
  bool start_tls() {
    ssl_ = SSL_new(server_.tls_->get());
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }

  // More bytes into the buffer; false at the end of the stream.
  bool fill() {
    char chunk[65536];
    const int n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                  : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Up to and including the next "\r\n\r\n".
  std::optional<std::string> head() {
    // The search runs before any read, because an earlier read may already have brought in the
    // whole head. Bytes past it stay in buffer_ for the body, the next request or an upgrade hook.
    while (true) {
      if (const std::size_t end = buffer_.find("\r\n\r\n"); end != std::string::npos) {
        std::string out = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        return out;
      }
      if (buffer_.size() > kMaxHead || !fill()) return std::nullopt;
    }
  }

  // Takes exactly n bytes, or none if the stream ends first. With n 0 it returns an empty string
  // without reading, so "content-length: 0" does not block.
  std::optional<std::string> bytes(std::size_t n) {
    while (buffer_.size() < n) {
      if (!fill()) return std::nullopt;
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  std::optional<std::string> line() {
    while (true) {
      if (const std::size_t end = buffer_.find("\r\n"); end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return out;
      }
      if (buffer_.size() > kMaxHead || !fill()) return std::nullopt;
    }
  }

  int fd() const override { return fd_; }

  bool buffered() const override {
    // SSL_pending counts bytes OpenSSL has decrypted but not yet handed out. Polling the socket
    // would not show them, and a hook that only polled could wait for data it already has.
    return !buffer_.empty() || (ssl_ != nullptr && SSL_pending(ssl_) > 0);
  }

  std::optional<std::string> read_some() override {
    if (buffer_.empty() && !fill()) return std::nullopt;
    // Hands over everything buffered and leaves the buffer empty, so bytes read ahead with the
    // head come out first and only once.
    return std::exchange(buffer_, {});
  }

  bool send(std::string_view data) override {
    if (ssl_ == nullptr) return write_all(fd_, data);
    while (!data.empty()) {
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool wait(std::chrono::milliseconds limit) override {
    std::unique_lock lock(server_.mutex_);
    // wait_for gives the predicate's value, so the negation is true when the full time passed and
    // false as soon as the server is stopping.
    return !server_.stopped_.wait_for(lock, limit, [&] { return server_.stopping_.load(); });
  }

 private:
  FakeHttpServer& server_;
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

FakeHttpServer::FakeHttpServer() : FakeHttpServer(Options{}) {}

FakeHttpServer::FakeHttpServer(Options options) : options_(options) {
  if (options_.tls) {
    // OpenSSL writes with write(2): a client that hung up must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real folder
    // name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tuvel-tls-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    tls_ = std::make_unique<TlsServerContext>(folder_);
  }
  // Connections can be served as soon as the threads object exists, so the TLS context has to be
  // ready before it is made.
  const int listener = listen_loopback(port_);
  threads_ = std::make_unique<ConnectionThreads>(
      listener, [this](int fd, std::size_t number) { serve(fd, number); });
}

FakeHttpServer::~FakeHttpServer() {
  // The threads are stopped before the certificate's folder is removed.
  stop();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

void FakeHttpServer::stop() {
  // The exchange lets only the first call through, so the destructor can call this after a test
  // already has.
  if (stopping_.exchange(true)) return;
  {
    // Taking the lock closes a gap: a waiter that has just seen stopping_ false holds the mutex
    // until it sleeps, so the notification cannot fall between its check and its sleep.
    std::lock_guard lock(mutex_);
    stopped_.notify_all();
  }
  threads_->stop();
}

std::size_t FakeHttpServer::connections() const { return threads_->accepted(); }

void FakeHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.insert_or_assign(std::make_pair(std::move(method), std::move(path)), std::move(handler));
}

void FakeHttpServer::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void FakeHttpServer::upgrade(std::string path, UpgradeHook hook) {
  std::unique_lock lock(mutex_);
  if (hook) {
    upgrades_.insert_or_assign(std::move(path), std::move(hook));
    return;
  }
  upgrades_.erase(path);
  // hooks_running_ counts the hooks of every path, not just this one. A hook must therefore not
  // remove a path itself, since it would wait for its own return. The wait releases the mutex,
  // which finishing hooks need to lower the count.
  hooks_done_.wait(lock, [&] { return hooks_running_ == 0; });
}

std::string FakeHttpServer::url(std::string_view path) const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

std::vector<ReceivedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

const std::filesystem::path& FakeHttpServer::certificate_file() const {
  return tls_->certificate_file();
}

// Returns a copy, so the handler runs without the mutex. It can call route() or requests() on the
// server without deadlock, and replacing its route does not destroy it while it runs.
Handler FakeHttpServer::handler_for(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  if (auto it = routes_.find({method, path}); it != routes_.end()) return it->second;
  if (fallback_) return fallback_;
  return [](const ReceivedRequest&) { return Reply::text(404, "not found"); };
}

void FakeHttpServer::serve(int fd, std::size_t number) {
  Connection conn(*this, fd);
  // A failed handshake skips the loop, and no request is logged.
  bool ok = !options_.tls || conn.start_tls();
  while (ok && !stopping_) {
    std::optional<std::string> head = conn.head();
    if (!head) break;
    ReceivedRequest request;
    request.connection = number;
    std::string_view text(*head);
    const std::size_t first_end = text.find("\r\n");
    std::string_view first = text.substr(0, first_end);
    // The target lies between the first and last space: in "GET /a?b=1 HTTP/1.1" these are at 3
    // and 10, giving the 6 characters "/a?b=1". A line with fewer than two spaces ends the
    // connection.
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = first.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) break;
    request.method = std::string(first.substr(0, sp1));
    request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view target = request.target;
    if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
      const std::size_t slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    const std::size_t q = target.find('?');
    request.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
    std::string_view rest = text.substr(first_end + 2);
    while (!rest.empty()) {
      // The head ends in a blank line, so a line end is found each time, and the empty field there
      // stops the loop.
      const std::size_t end = rest.find("\r\n");
      std::string_view field = rest.substr(0, end);
      rest.remove_prefix(end + 2);
      if (field.empty()) break;
      const std::size_t colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      // Names are lowered here because header() and count() compare exactly.
      request.headers.emplace_back(lower(field.substr(0, colon)),
                                   std::string(trim(field.substr(colon + 1))));
    }
    UpgradeHook hook;
    {
      // The hook is copied and counted under one lock. A concurrent upgrade() that removes it thus
      // either gets in first, or sees the count and waits. The request is logged here since this
      // way never reaches the log step below.
      std::lock_guard lock(mutex_);
      if (auto it = upgrades_.find(request.path); it != upgrades_.end()) {
        hook = it->second;
        ++hooks_running_;
        requests_.push_back(request);
      }
    }
    if (hook) {
      hook(request, conn);
      std::lock_guard lock(mutex_);
      if (--hooks_running_ == 0) hooks_done_.notify_all();
      break;
    }
    // Sent before the body is read, as a client that expects it may hold the body back until it
    // comes.
    if (const std::string* expect = request.header("expect");
        expect != nullptr && lower(*expect) == "100-continue" && options_.answer_continue) {
      if (!conn.send("HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    const std::string* encoding = request.header("transfer-encoding");
    if (encoding != nullptr && lower(*encoding) == "chunked") {
      bool whole = false;
      while (std::optional<std::string> size_line = conn.line()) {
        // The size is hexadecimal and parsing stops at the first other character, so "1a;x=1"
        // means 26 bytes. Two more are read for the line end after the data, which is then left
        // out of the body.
        const std::size_t size = std::strtoul(size_line->c_str(), nullptr, 16);
        std::optional<std::string> chunk = conn.bytes(size + 2);
        if (!chunk) break;
        if (size == 0) {
          whole = true;
          break;
        }
        request.body += chunk->substr(0, size);
      }
      // A body cut short ends the connection before the request is logged or handled.
      if (!whole) break;
    } else if (const std::string* length = request.header("content-length")) {
      std::optional<std::string> body = conn.bytes(std::strtoull(length->c_str(), nullptr, 10));
      if (!body) break;
      request.body = std::move(*body);
    }
    {
      // Logged before the handler runs, so a client that has its reply can rely on requests()
      // holding the request.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Reply reply = handler_for(request.method, request.path)(request);
    // The order sets which option wins: the delay comes first whatever follows, then drop, then
    // raw, then stream, and only then a formed reply. A stop during the delay closes without a
    // reply.
    if (reply.delay.count() > 0 && !conn.wait(reply.delay)) break;
    if (reply.drop) break;
    if (reply.raw) {
      conn.send(*reply.raw);
      break;
    }
    if (reply.stream) {
      reply.stream(conn);
      break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                      "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : reply.headers) {
      // A handler's own content-length is kept even if it does not match the body, which lets a
      // test send a wrong one.
      has_length = has_length || lower(name) == "content-length";
      out += name + ": " + value + "\r\n";
    }
    if (!has_length) out += "content-length: " + std::to_string(reply.body.size()) + "\r\n";
    const std::string* connection = request.header("connection");
    const bool close = !options_.keep_alive || (connection && lower(*connection) == "close");
    if (close) out += "connection: close\r\n";
    out += "\r\n";
    out += reply.body;
    // Otherwise the loop reads the next request on this connection, starting with bytes already
    // buffered.
    if (!conn.send(out) || close) break;
  }
}

}  // namespace tuvel_test::net
