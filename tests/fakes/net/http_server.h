#pragma once

// A fake HTTP/1.1 server on 127.0.0.1, plain or TLS with a self-signed certificate made at start.
// Tests register routes (method and path) with a handler that gives the reply; every request
// received is logged; replies can be delayed, dropped, sent raw or streamed by the handler, so
// that failures of the real service (5xx, slow replies, dropped connections, hostile heads) can be
// played.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tuvel_test::net {

class TlsServerContext;
class ConnectionThreads;

using Fields = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
  std::size_t connection = 0;  // which accepted connection, counted from 1
  std::string method;
  std::string target;  // as sent: "/path?q", or an absolute URL through a proxy
  std::string path;    // without the query
  std::string query;   // after "?"
  Fields headers;      // names in lower case, in the order sent
  std::string body;    // a chunked body decoded

  // The first value of `name` (lower case), or nullptr.
  const std::string* header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

// What a streaming handler writes to.
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // False once the client is gone.
  virtual bool send(std::string_view bytes) = 0;
  // Waits up to `limit`; false when the server is stopping.
  virtual bool wait(std::chrono::milliseconds limit) = 0;
};

struct Reply {
  int status = 200;
  Fields headers;  // a content-length is added unless one is given
  std::string body;
  std::chrono::milliseconds delay{0};        // before anything is sent
  bool drop = false;                         // close the connection without a reply
  std::optional<std::string> raw;            // these bytes instead of a formed reply, then close
  std::function<void(ReplyStream&)> stream;  // the handler writes the reply itself, then close

  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply json(int status, std::string body);
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

// A connection an upgrade hook has taken over after the request head. Bytes the client sent
// past the head come first on reading. Every read and write belongs to the hook's thread; the
// connection is closed when the hook returns.
class Upgraded {
 public:
  virtual ~Upgraded() = default;
  // The socket, to poll for reading (and to shut down to end a blocked read).
  virtual int fd() const = 0;
  // Bytes are already buffered (read ahead, or decrypted): read_some does not block.
  virtual bool buffered() const = 0;
  // Some bytes (blocks until there are some); none at the end of the stream or on an error.
  virtual std::optional<std::string> read_some() = 0;
  virtual bool send(std::string_view bytes) = 0;
};

// Takes over a request of its path (whatever its method and headers): it answers it itself.
using UpgradeHook = std::function<void(const ReceivedRequest&, Upgraded&)>;

class FakeHttpServer {
 public:
  struct Options {
    bool tls = false;
    bool keep_alive = true;       // several requests per connection
    bool answer_continue = true;  // "100 Continue" to a request that expects it
  };

  FakeHttpServer();
  explicit FakeHttpServer(Options options);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Replaces an earlier route for the same method and path. Unrouted requests go to the
  // fallback, which answers 404 unless one is set.
  void route(std::string method, std::string path, Handler handler);
  void fallback(Handler handler);
  // Requests of `path` go to `hook` instead of a handler; an empty hook takes it away, and waits
  // until no hook runs any more.
  void upgrade(std::string path, UpgradeHook hook);
  bool tls() const { return options_.tls; }

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS) followed by `path`.
  std::string url(std::string_view path = "/") const;
  std::vector<ReceivedRequest> requests() const;
  std::size_t connections() const;
  // The certificate's PEM file (TLS servers).
  const std::filesystem::path& certificate_file() const;

  void stop();

 private:
  class Connection;
  void serve(int fd, std::size_t number);
  Handler handler_for(const std::string& method, const std::string& path) const;

  Options options_;
  std::filesystem::path folder_;
  std::unique_ptr<TlsServerContext> tls_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::map<std::string, UpgradeHook> upgrades_;
  std::size_t hooks_running_ = 0;
  std::condition_variable hooks_done_;
  std::vector<ReceivedRequest> requests_;
  std::unique_ptr<ConnectionThreads> threads_;
};

}  // namespace tuvel_test::net
