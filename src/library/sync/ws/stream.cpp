/*
 * Opens a connection with libcurl, directly or through a proxy and with TLS when asked, and then
 * uses libcurl only to move raw bytes. Stream::open tries the ways of a chain through
 * connect_once; handshake then upgrades the stream and returns it with the bytes that came behind
 * the reply. Reads and writes may run on different threads: a mutex covers each libcurl call, and
 * the waiting is done in poll outside it, so a quiet reader does not hold up a writer. shutdown
 * wakes both, while the handle lives until the last owner drops the Stream.
 */
#include "library/sync/ws/stream.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "library/sync/ws/frames.h"
#include "nuvolk/http/uri.h"

namespace tuvel_library::ws::stream {
namespace {

using tuvel_nuvolk::proxy::Proxy;

// A failure of the connection that is not the socket's own: TLS, or libcurl's refusal.
struct TransportError {
  // libcurl's detailed text where there is one, else its general text for the code.
  std::string what;
  std::string text() const { return what; }
  std::string debug() const { return "Transport(" + error::debug_quoted(what) + ")"; }
};

}  // namespace
}  // namespace tuvel_library::ws::stream

namespace tuvel_library::error {
// Has to be declared before the first error::Error is made from a TransportError, which is why the
// namespaces are closed and opened again around it.
template <>
struct KindOf<ws::stream::TransportError> : std::integral_constant<Kind, Kind::WebSocket> {};
}  // namespace tuvel_library::error

namespace tuvel_library::ws::stream {
namespace {

error::Error io_error(std::errc code) { return error::Error(std::make_error_code(code)); }

// The global setup must not run twice at once; call_once also makes a second thread wait until the
// first has finished it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Unacknowledged data ends the connection after the limit.
int on_socket(void* user, curl_socket_t fd, curlsocktype purpose) {
  // libcurl calls this for a new socket before connecting it, and only the purpose of an ordinary
  // connection gets the limit.
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  const auto* limits = static_cast<const Limits*>(user);
  // The option takes milliseconds as an unsigned int; the count is passed as it stands.
  const auto ms = static_cast<unsigned int>(limits->unacknowledged.count());
  (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
  // Reported as fine even when the option could not be set: the connection is then made without
  // this limit instead of being given up.
  return CURL_SOCKOPT_OK;
}

// At least 1, because libcurl reads a connect timeout of 0 as its long default. A deadline 50 ms
// past gives 1, so the attempt fails almost at once.
long remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return std::max<long>(1, static_cast<long>(left));
}

// `error` is for the caller; `proxy_failed` decides in Stream::open whether the next way is tried.
struct Failed {
  error::Error error;
  bool proxy_failed = false;  // the proxy could not be reached, said no or garbled the tunnel
};

// Whoever receives this owns the handle. The descriptor belongs to the handle and is closed with
// it, never by itself.
struct Opened {
  CURL* handle;
  int fd;
};

// Makes one attempt over one way and blocks until it is up or has failed. On success the handle
// passes to the caller; on each failure it is freed here.
std::expected<Opened, Failed> connect_once(const Target& target, const Proxy& via,
                                           const tuvel_nuvolk::http_client::Switches& switches,
                                           const Limits& limits, Clock::time_point deadline) {
  global_init();
  CURL* h = curl_easy_init();
  if (h == nullptr) return std::unexpected(Failed{io_error(std::errc::not_enough_memory)});
  // The websocket schemes become http and https, as libcurl is only to connect; the real path goes
  // out later in the handshake.
  const std::string url =
      fmt::format("{}://{}:{}/", target.secure ? "https" : "http", target.host, target.port);
  // Starts empty, so an empty text after the attempt means that libcurl gave no detail.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // curl_easy_perform then stops once the connection stands, with tunnel and TLS done and no
  // request sent. This mode is also what permits curl_easy_send and curl_easy_recv afterwards.
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  // Keeps libcurl from using signals for its timeouts, which would not work in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, switches.verify_peer ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, switches.verify_host ? 2L : 0L);
  // Covers name lookup, proxy and TLS together. Each way of a chain gets only what the earlier
  // ones left of the same deadline.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, remaining_ms(deadline));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // libcurl takes this and the interval below in whole seconds.
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(limits.keepalive_idle.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(limits.keepalive_interval.count()));
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &on_socket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &limits);
  if (auto type = via.to_curl_proxy_type()) {
    // libcurl copies the string, so it need not outlive the call.
    curl_easy_setopt(h, CURLOPT_PROXY, via.as_str().c_str());
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, *type);
    // The tunnel: libcurl reads the proxy's whole reply head and takes any 2xx status.
    if (via.type() == Proxy::Type::Http) curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  } else {
    // Direct means direct: no proxy from the environment either.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }

  const CURLcode rc = curl_easy_perform(h);
  // The buffer lives only in this frame; the reads and writes that follow on other threads must
  // not write their error texts into it.
  const std::string perform_detail(detail);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    // Stands for each code that the second switch does not name.
    Failed failed{io_error(std::errc::io_error)};
    long connect_code = 0;
    long proxy_code = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    curl_easy_getinfo(h, CURLINFO_PROXY_ERROR, &proxy_code);
    // connect_code is the proxy's last answer to the tunnel request, 0 when there was none. So 0
    // or 407 blames an HTTP proxy, while 200 followed by a bad certificate does not.
    if (!via.is_direct()) {
      switch (rc) {
        // With a proxy set, the connection libcurl could not make is the one to the proxy itself.
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
          failed.proxy_failed = true;
          break;
        default:
          // An HTTP tunnel that was never granted (no answer, a refusal, garbage), or a SOCKS
          // proxy's refusal; a failure after the tunnel (TLS with the server) is not the proxy's.
          failed.proxy_failed = via.type() == Proxy::Type::Http
                                    ? connect_code < 200 || connect_code > 299
                                    : proxy_code != CURLPX_OK;
          break;
      }
    }
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
        failed.error = error::Error::unknown_host(fmt::format("{}:{}", target.host, target.port));
        break;
      case CURLE_COULDNT_RESOLVE_PROXY:
        failed.error = error::Error::unknown_host(via.as_str());
        break;
      case CURLE_COULDNT_CONNECT:
        failed.error = io_error(std::errc::connection_refused);
        break;
      case CURLE_OPERATION_TIMEDOUT:
        failed.error = io_error(std::errc::timed_out);
        break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
        // The detailed text usually names the cause, such as the certificate's fault, which the
        // general one cannot.
        failed.error = error::Error(
            TransportError{!perform_detail.empty() ? perform_detail : curl_easy_strerror(rc)});
        break;
      default:
        break;
    }
    curl_easy_cleanup(h);
    return std::unexpected(std::move(failed));
  }
  curl_socket_t fd = CURL_SOCKET_BAD;
  // The descriptor is needed for poll, as libcurl's send and receive do not wait in this mode.
  if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) {
    curl_easy_cleanup(h);
    return std::unexpected(Failed{io_error(std::errc::not_connected)});
  }
  return Opened{h, static_cast<int>(fd)};
}

// What a wait for the socket found.
enum class Waited { Ready, Ended, TimedOut };

// Waits for the socket. Ended: the socket has hung up or failed, so that a call that still finds
// nothing to take (a TLS layer holding part of a record) would find nothing for ever.
Waited wait_for(int fd, short events, std::optional<Clock::time_point> deadline) {
  while (true) {
    // Without a deadline, poll waits until something happens.
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Whole milliseconds are counted, so a remainder of 0.7 ms is already a timeout.
      if (left <= 0) return Waited::TimedOut;
      // The cap, about 12 days, keeps the value within an int; after a capped wait the loop
      // computes the rest anew.
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) {
      // poll reports these three without being asked. They win over readiness, but no data is
      // lost: the caller tries once more before it gives up.
      return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? Waited::Ended : Waited::Ready;
    }
    if (n == 0) {
      if (deadline && Clock::now() >= *deadline) return Waited::TimedOut;
      continue;
    }
    // A signal only restarts the wait, and as the deadline is a fixed point in time, signals do
    // not lengthen it.
    if (errno != EINTR) return Waited::Ended;
  }
}

// A send or receive that found nothing to do waits for the socket. Once it has hung up, a call
// that still finds nothing to do has ended: nothing more will be taken or come.
std::expected<void, error::Error> await_socket(int fd, short events,
                                               std::optional<Clock::time_point> deadline,
                                               bool& ended) {
  // Reached when the try after a hang-up again found nothing to do. Without this, poll would
  // report the hang-up at once each time and the caller would spin.
  if (ended) return std::unexpected(io_error(std::errc::connection_reset));
  switch (wait_for(fd, events, deadline)) {
    case Waited::TimedOut:
      return std::unexpected(io_error(std::errc::timed_out));
    case Waited::Ended:
      // Still a success for the caller, which gets one more try to fetch what arrived before the
      // hang-up.
      ended = true;
      break;
    case Waited::Ready:
      break;
  }
  return {};
}

// Uses the general text, because the handle's error buffer was detached after connecting.
error::Error curl_failure(CURLcode rc) {
  if (rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR) {
    return io_error(std::errc::connection_reset);
  }
  return error::Error(TransportError{curl_easy_strerror(rc)});
}

}  // namespace

std::expected<Target, error::Error> Target::parse(std::string_view url) {
  auto uri = tuvel_nuvolk::http::Uri::parse(url);
  if (!uri || uri->host().empty() || (uri->scheme() != "ws" && uri->scheme() != "wss")) {
    return std::unexpected(error::Error::invalid_url(std::string(url)));
  }
  Target t;
  t.secure = uri->scheme() == "wss";
  t.host = std::string(uri->host());
  t.port_given = uri->port().has_value();
  // Without a port in the URL, wss gives 443 and ws gives 80.
  t.port = uri->port().value_or(t.secure ? 443 : 80);
  std::string_view rest = uri->path_and_query();
  // A fragment has no place in a request: "/ws?x=1#top" becomes "/ws?x=1".
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  t.path = rest.empty() ? "/" : std::string(rest);
  return t;
}

std::string Target::host_field() const {
  // Compares the number, not whether the URL named it: wss on 443 gives the bare host even when
  // 443 was written out, while ws on 443 gives "host:443".
  if (port == (secure ? 443 : 80)) return host;
  return fmt::format("{}:{}", host, port);
}

// Also closes the socket. The Stream is shared, so this waits until the last thread holding it has
// let go.
Stream::~Stream() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

std::expected<std::shared_ptr<Stream>, error::Error> Stream::open(
    const Target& target, const ProxyChain& chain,
    const tuvel_nuvolk::http_client::Switches& switches, const Limits& limits,
    Clock::time_point deadline) {
  std::optional<Failed> last;
  for (std::size_t i = 0; i < chain.ways.size(); ++i) {
    const Proxy& via = chain.ways[i];
    // The first way is tried even when it is marked dead, so a chain with all its proxies dead
    // still makes an attempt. Direct is never skipped.
    if (i > 0 && !via.is_direct() && chain.is_dead && chain.is_dead(via)) continue;
    auto opened = connect_once(target, via, switches, limits, deadline);
    if (opened) {
      return std::shared_ptr<Stream>(new Stream(opened->handle, opened->fd, !via.is_direct()));
    }
    // Read before the error is moved away.
    const bool go_on = opened.error().proxy_failed;
    last = std::move(opened.error());
    // Any other failure, such as TLS with the server, ends the walk. With proxies A and B and then
    // direct, a refusal by A marks it dead and goes on to B; a bad certificate seen through A is
    // returned at once.
    if (!go_on) break;
    if (chain.mark_dead) chain.mark_dead(via);
  }
  // Only an empty chain leaves `last` unset, since the first way is never skipped.
  if (!last) return std::unexpected(io_error(std::errc::not_connected));
  return std::unexpected(std::move(last->error));
}

std::expected<std::shared_ptr<Stream>, error::Error> Stream::open(
    const Target& target, const Proxy& proxy, const tuvel_nuvolk::http_client::Switches& switches,
    const Limits& limits, Clock::time_point deadline) {
  ProxyChain chain;
  chain.ways.push_back(proxy);
  // A proxy that is itself direct gets no second entry, which would only repeat the same attempt.
  if (!proxy.is_direct()) chain.ways.push_back(Proxy::direct());
  return open(target, chain, switches, limits, deadline);
}

// Returns once libcurl has taken all the bytes. The lock covers single calls, not the whole text,
// so callers must keep to one writer at a time or frames would mix. After an error part of a frame
// may be out, and the stream cannot carry another.
std::expected<void, error::Error> Stream::write_all(std::string_view bytes,
                                                    std::optional<Clock::time_point> deadline) {
  auto* h = static_cast<CURL*>(handle_);
  bool ended = false;
  while (!bytes.empty()) {
    // Checked in each round, so a writer woken by shutdown stops here.
    if (given_up_.load()) return std::unexpected(io_error(std::errc::not_connected));
    std::size_t sent = 0;
    CURLcode rc;
    {
      std::lock_guard lock(mutex_);
      rc = curl_easy_send(h, bytes.data(), bytes.size(), &sent);
    }
    if (rc == CURLE_OK) {
      // libcurl may take only a part; the loop goes on with the rest.
      bytes.remove_prefix(sent);
      continue;
    }
    if (rc != CURLE_AGAIN) return std::unexpected(curl_failure(rc));
    if (auto waited = await_socket(fd_, POLLOUT, deadline, ended); !waited) {
      return std::unexpected(std::move(waited.error()));
    }
  }
  return {};
}

// Gives what is there, up to `size`, without filling the buffer; 0 means that the peer has closed.
std::expected<std::size_t, error::Error> Stream::read_some(
    char* into, std::size_t size, std::optional<Clock::time_point> deadline) {
  auto* h = static_cast<CURL*>(handle_);
  bool ended = false;
  while (true) {
    // A connection given up is read no more, even while the peer's bytes still arrive.
    if (given_up_.load()) return std::unexpected(io_error(std::errc::not_connected));
    std::size_t got = 0;
    CURLcode rc;
    {
      std::lock_guard lock(mutex_);
      // Tried before any wait: the TLS layer can hold decrypted bytes that poll on the socket
      // would not show.
      rc = curl_easy_recv(h, into, size, &got);
    }
    if (rc == CURLE_OK) return got;
    if (rc != CURLE_AGAIN) return std::unexpected(curl_failure(rc));
    if (auto waited = await_socket(fd_, POLLIN, deadline, ended); !waited) {
      return std::unexpected(std::move(waited.error()));
    }
  }
}

void Stream::shutdown() {
  // Set before the socket is shut down, so that a thread woken by it finds the flag and reports
  // not_connected instead of an ordinary close. The descriptor stays open until the destructor, so
  // its number cannot be reused under a waiting thread.
  given_up_.store(true);
  (void)::shutdown(fd_, SHUT_RDWR);
}

// Sends the upgrade request and reads until the reply head is whole, all within one deadline.
// Socket failures come back as they are, protocol refusals as FrameError.
std::expected<Connection, error::Error> handshake(std::shared_ptr<Stream> stream,
                                                  const Target& target,
                                                  Clock::time_point deadline) {
  const std::string key = frames::make_key();
  if (auto w = stream->write_all(frames::handshake_request(target.host_field(), target.path, key),
                                 deadline);
      !w) {
    return std::unexpected(std::move(w.error()));
  }
  std::string reply;
  char chunk[4096];
  while (true) {
    auto n = stream->read_some(chunk, sizeof chunk, deadline);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) {
      return std::unexpected(
          error::Error(frames::FrameError{"connection closed during the handshake"}));
    }
    reply.append(chunk, *n);
    // An end beyond the limit is not accepted; the reply is then over the limit too, and the size
    // check below refuses it.
    if (auto end = frames::head_end(reply); end && *end <= frames::kMaxReplyHead) {
      if (auto ok = frames::check_handshake_reply(std::string_view(reply).substr(0, *end), key);
          !ok) {
        return std::unexpected(error::Error(std::move(ok.error())));
      }
      // A read can bring the server's first frames along with the head. They are handed on and
      // must reach the frame reader before anything read later.
      return Connection{std::move(stream), reply.substr(*end)};
    }
    // Without this, a server that never ends its head could make the reply grow until the
    // deadline.
    if (reply.size() > frames::kMaxReplyHead) {
      return std::unexpected(error::Error(frames::FrameError{"handshake reply head too long"}));
    }
  }
}

}  // namespace tuvel_library::ws::stream
