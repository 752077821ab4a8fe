/*
 * Runs the listener and leads each connection to one handler. `start` waits on a promise until
 * `accept_loop`, on its own detached thread, has bound the listener and reported the port; the
 * watcher then passes connections to `handle_file_request`. From there `serve` checks the head and
 * the addressed host, and `route` picks a handler by path prefix. The thumbnail, cover and avatar
 * handlers ask the store first and turn to the fallbacks when it is empty, while masters start
 * from the pin's record. The handles are shared read-only by all connections.
 */
#include "library/media/file_server/file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <vector>

#include "base/json/ids.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/platform/os_error.h"
#include "base/thread.h"
#include "library/jobs/worker_pool.h"
#include "library/media/file_server/fallbacks.h"
#include "library/media/file_server/reply.h"
#include "library/media/file_server/request_head.h"
#include "library/media/file_server/watcher.h"

namespace tuvel_library::file_server {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::file_server";

using Bound = std::expected<SocketAddress, std::error_code>;

using Served = std::expected<void, error::Error>;

// A stored picture is answered, and a failed store read gets the server-error reply; none when
// the store has nothing.
std::optional<Served> answer_stored(Connection& c,
                                    std::expected<std::optional<thumbs::Blob>, error::Error> stored,
                                    std::string_view what) {
  if (!stored) {
    LOG_ERROR("Error reading {} from store: {}", what, stored.error().text());
    return respond_server_error(c);
  }
  // A returned value means "a reply was attempted", even when it holds a write error. Callers must
  // then stop: going on to a fallback would put a second reply on the same connection.
  if (*stored) return respond_buffer(c, (*stored)->data, (*stored)->content_type);
  return std::nullopt;
}

// `rest` is what follows the prefix: "42" for "/thumbs/42".
Served serve_thumb(const Handles& h, Connection& c, std::string_view rest) {
  auto id = tuvel_base::json::parse_i64(rest);
  if (!id) {
    LOG_ERROR("Error parsing pin id: {}, value: {}", id.error().message(), rest);
    return respond_not_found(c);
  }
  if (auto answered = answer_stored(c, h.thumbs.read_thumb(*id), "thumb")) return *answered;
  auto pin = h.db.get_pin(*id);
  if (!pin) {
    LOG_ERROR("Error reading pin from db: {}", pin.error().text());
    return respond_server_error(c);
  }
  // Two layers: the outer one failed above if the database could not be read, the inner one is
  // empty when there is no such pin.
  if (!*pin) return respond_not_found(c);
  return serve_pin_thumb(h, c, **pin);
}

// Uses the first piece that parses as a number and ignores the rest. With "x,7,9", "x" fails, the
// search moves on to position 2, "7" becomes the id and 9 is never read. A comma at the very end
// is harmless, since `substr` at the string's length gives an empty piece.
Served serve_cover(const Handles& h, Connection& c, std::string_view rest) {
  std::optional<std::int64_t> id;
  for (std::size_t at = 0; !id;) {
    const std::size_t comma = rest.find(',', at);
    const std::string_view piece = rest.substr(at, comma == rest.npos ? rest.npos : comma - at);
    if (auto parsed = tuvel_base::json::parse_i64(piece)) id = *parsed;
    if (comma == rest.npos) break;
    at = comma + 1;
  }
  if (!id) return respond_not_found(c);
  if (auto answered = answer_stored(c, h.thumbs.read_cover(*id), "cover")) return *answered;
  // Tried before any remote address. A failure to make the cover ends in not-found, while an empty
  // result goes on to the pin itself.
  auto made = h.thumbs.make_cover(*id);
  if (!made) {
    LOG_ERROR("Error making cover: {}", made.error().text());
    return respond_not_found(c);
  }
  if (*made) return respond_buffer(c, (*made)->data, (*made)->content_type);
  auto pin = h.db.get_pin(*id);
  if (!pin || !*pin) return respond_not_found(c);
  // The same test as in `serve_pin_thumb`, made here first because the cover has an address of its
  // own. Pins that fail it go on to that function, where it fails again and leads to the master
  // file.
  if ((*pin)->remote_id && !models::is_local(**pin)) {
    const auto url = (*pin)->remote_cover_url(h.config.file_places());
    if (!url) return respond_not_found(c);
    return proxy_thumb(*url, c, kRemoteThumbTimeout);
  }
  return serve_pin_thumb(h, c, **pin);
}

Served serve_master(const Handles& h, Connection& c, std::string_view rest) {
  auto id = tuvel_base::json::parse_i64(rest);
  if (!id) return respond_not_found(c);
  auto pin = h.db.get_pin(*id);
  if (!pin || !*pin) return respond_not_found(c);
  const models::Pin& p = **pin;
  switch (p.file_location) {
    case models::FileLocation::Library: {
      const std::filesystem::path file = h.config.master_root() / p.master_path();
      // The overload with an error code does not throw. A path that cannot be examined therefore
      // counts as missing, and the master is downloaded again.
      std::error_code ignored;
      if (!std::filesystem::exists(file, ignored)) return proxy_master(h, c, p);
      return serve_file(c, file);
    }
    // A successful save in `proxy_master` changes the recorded location to `Library`, so later
    // requests take the branch above.
    case models::FileLocation::Remote:
      return proxy_master(h, c, p);
    case models::FileLocation::Local:
      break;
  }
  // Reached by local pins, whose file is sent from where it lies. Without a `file_url` the path is
  // empty, opening it fails and the client gets not-found.
  return serve_file(c, p.file_url.value_or(std::string()));
}

// The key is checked before the store or the network sees it. Unlike in `answer_stored`, a failed
// store read is answered with not-found here.
Served serve_avatar(const Handles& h, Connection& c, std::string_view key) {
  if (!is_avatar_key(key)) return respond_not_found(c);
  auto stored = h.thumbs.read_avatar(key);
  if (!stored) return respond_not_found(c);
  if (*stored) return respond_buffer(c, (*stored)->data, (*stored)->content_type);
  return download_avatar(h, c, key);
}

// Each prefix ends in a slash and none begins another, so the order of the table does not matter.
// "/masters/12" calls `serve_master` with "12"; "/masters" alone matches nothing.
Served route(const Handles& h, Connection& c, std::string_view path) {
  struct Route {
    std::string_view prefix;
    Served (*serve)(const Handles&, Connection&, std::string_view);
  };
  static constexpr Route kRoutes[] = {{"/thumbs/", &serve_thumb},
                                      {"/covers/", &serve_cover},
                                      {"/masters/", &serve_master},
                                      {"/avatars/", &serve_avatar}};
  for (const Route& r : kRoutes) {
    if (path.starts_with(r.prefix)) return r.serve(h, c, path.substr(r.prefix.size()));
  }
  return respond_not_found(c);
}

Served serve(Connection& c, const Handles& h, std::uint16_t port) {
  const std::optional<RequestHead> head = parse_request_head(c.head());
  if (!head) return respond_server_error(c);
  // Must come before the first reply, the refusal below included, so that the connection knows it
  // when it is written to.
  if (!head->may_have_body()) c.set_no_body();
  if (!is_addressed_to(*head, port)) {
    LOG_DEBUG("Request for another host refused: {}", head->single_field("host").value_or("none"));
    return respond_not_found(c);
  }
  return route(h, c, head->path);
}

// A connection is taken from the listener only once its first bytes have come (or, for one that
// stays silent, after about a second): its head is then mostly there at once. A silent client is
// still dropped at the read time-out, counted from when it is taken.
bool defer_accept(int listener) {
  const int seconds = 1;
  return ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) == 0;
}

// Reports through `bound` exactly once, with an address or an error, before it either returns or
// starts the watcher.
void accept_loop(const std::shared_ptr<std::promise<Bound>>& bound,
                 const std::shared_ptr<const Handles>& handles,
                 const std::shared_ptr<jobs::WorkerPool>& pool, WriteLimits limits) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; `getsockname` below overwrites `address` with the real
  // number.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // Set on the listener, the option holds for every connection without calls for each.
  if (listener < 0 || !set_no_delay(listener) ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !defer_accept(listener) || ::listen(listener, 1024) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The chain stops at its first failing call, so the last system error is that call's. It has
    // to be read before `close`, which may overwrite it.
    bound->set_value(std::unexpected(tuvel_base::platform::last_os_error()));
    if (listener >= 0) ::close(listener);
    return;
  }
  const std::uint16_t port = ntohs(address.sin_port);
  // One shared copy of the handles for every connection: each handle is a shared one anyway.
  Watcher watcher(limits, kReadTimeout, pool, [handles, port](Connection connection) {
    handle_file_request(std::move(connection), *handles, port);
  });
  // The listener is already listening, so a client that connects as soon as `start` returns waits
  // in the queue until `run` takes it.
  bound->set_value(SocketAddress{"127.0.0.1", port});
  watcher.run(listener);
}

}  // namespace

// Owns the connection for the length of the call. An error is only logged, as part of a reply may
// already have gone out.
void handle_file_request(Connection connection, const Handles& handles, std::uint16_t port) {
  if (auto served = serve(connection, handles, port); !served) {
    LOG_ERROR("Error handling request: {}", shown(served.error()));
  }
}

SocketAddress start(event_loop::EventBus bus, config::Config config, store::Database db,
                    thumbs::ThumbStore thumbs, std::chrono::milliseconds reply_write_time) {
  auto pool = std::make_shared<jobs::WorkerPool>(kPoolSize, "file_server");
  auto bound = std::make_shared<std::promise<Bound>>();
  // Taken before the promise moves into the thread's closure, after which `start` can no longer
  // reach it.
  std::future<Bound> address = bound->get_future();
  auto handles = std::make_shared<const Handles>(
      Handles{std::move(bus), std::move(config), std::move(db), std::move(thumbs)});
  // The thread holds the only reference to the promise: if it ends before it reports, the wait
  // below ends with a broken promise instead of lasting for ever.
  const WriteLimits limits{kWriteTimeout, reply_write_time};
  tuvel_base::spawn_thread("", [bound = std::move(bound), handles = std::move(handles), pool,
                                limits] {
    accept_loop(bound, handles, pool, limits);
  }).detach();
  Bound result;
  try {
    // Blocks until the thread reports. A bind failure arrives as an ordinary value and is handled
    // below; only a promise destroyed without a value throws.
    result = address.get();
  } catch (const std::future_error&) {
    tuvel_base::panic("the file server's accept thread ended before it reported its address");
  }
  if (!result) {
    tuvel_base::panic("Failed to start file server: " +
                      error::CauseFormat<std::error_code>::text(result.error()));
  }
  return *result;
}

}  // namespace tuvel_library::file_server
