#pragma once

// Fake proxies on 127.0.0.1 that only ever connect on to 127.0.0.1: an HTTP proxy (CONNECT
// tunnels, and plain requests in absolute form), a SOCKS5 proxy (no authentication, CONNECT) and
// a SOCKS4 proxy (CONNECT, with the SOCKS4a form of a host name). Each logs what it was asked
// for; each can be told to refuse every tunnel, and the HTTP proxy's answer to a CONNECT can be
// set, and each can answer what no proxy would.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tuvel_test::net {

class ConnectionThreads;

class FakeProxy {
 public:
  enum class Kind { Http, Socks5, Socks4 };

  explicit FakeProxy(Kind kind);
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string address() const;
  // HTTP: each request line ("CONNECT 127.0.0.1:443 HTTP/1.1", "GET http://… HTTP/1.1");
  // SOCKS5 and SOCKS4: each target ("127.0.0.1:8080").
  std::vector<std::string> asked() const;
  std::size_t connections() const;

  // The HTTP proxy's whole reply head to a CONNECT it can serve, "\r\n\r\n" included
  // ("HTTP/1.1 200 Connection established\r\n\r\n" at start; "HTTP/1.1 200 OK\r\n…" is a
  // success too). A head whose status is not 2xx is a refusal: sent, then the connection closed.
  void set_connect_reply(std::string head);
  // Every tunnel is refused (HTTP: "403 Forbidden"; SOCKS5: reply 0x02; SOCKS4: 0x5B) and the
  // connection closed.
  void refuse(bool on);
  // Every client gets an answer that is no proxy's: HTTP: bytes that are no HTTP reply, to a
  // CONNECT and to a forwarded request alike; SOCKS5: "no acceptable method" (0x05 0xFF) to the
  // greeting; SOCKS4: a reply whose version byte is wrong. Then the connection is closed.
  void garble(bool on);

  void stop();

 private:
  void serve_http(int fd);
  void serve_socks5(int fd);
  void serve_socks4(int fd);
  // Writes the first bytes each way, then relays between the client and the upstream
  // connection, which it closes.
  void tunnel(int fd, int upstream, std::string_view to_client, std::string_view to_upstream);
  void note(std::string what);
  bool garbling() const;

  Kind kind_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  std::string connect_reply_ = "HTTP/1.1 200 Connection established\r\n\r\n";
  bool refuse_ = false;
  bool garble_ = false;
  std::unique_ptr<ConnectionThreads> threads_;
};

}  // namespace tuvel_test::net
