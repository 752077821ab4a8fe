#pragma once

// Every HTTP(S) request of the system, synchronously on the calling thread, through libcurl: the
// proxy is chosen for the URL (an entry that fails is marked dead and the next one tried, direct
// last, within the same request), the host's address pinned from the own DNS resolution when that
// is on, and the request sent with the thread's own easy handle, which is reset (not recreated)
// before each request so that its connections are reused.

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "base/json/value.h"
#include "nuvolk/http/request.h"
#include "nuvolk/http_client/error.h"
#include "nuvolk/http_client/request_option.h"
#include "nuvolk/http_client/switches.h"
#include "nuvolk/http_client/writer.h"

namespace tuvel_nuvolk::proxy {
class ProxySelection;
class Proxy;
}  // namespace tuvel_nuvolk::proxy
namespace tuvel_nuvolk::dns {
class DnsResolution;
}

namespace tuvel_nuvolk::http_client {

struct CurlError;

// What a request draws on. `Transport::process()` is the process's: the environment's switches
// with the current own-DNS flag, its proxy selection and its DNS resolution.
struct Transport {
  Switches switches;
  std::chrono::seconds stall_time{60};
  proxy::ProxySelection* proxies = nullptr;
  dns::DnsResolution* dns = nullptr;

  static Transport process();
};

// Sends `request`; the reply's body goes to `writer` (its head first with `write_header`). The
// result is the final reply's status and header fields. Without `options` none of the options'
// settings is made.
std::expected<http::Response, Error> execute_request(const Transport& transport,
                                                     http::Request request, Writer& writer,
                                                     std::optional<RequestOption> options = {});
std::expected<http::Response, Error> execute_request(http::Request request, Writer& writer,
                                                     std::optional<RequestOption> options = {});

// `execute_request` into memory, no options: the response's `body` holds the reply; the status
// is not judged.
std::expected<http::Response, Error> execute(const Transport& transport, http::Request request);
std::expected<http::Response, Error> execute(http::Request request);

// A GET of `url` (with "authorization: Bearer <token>" when a token is given) whose body is read
// as one JSON value whatever the status.
std::expected<tuvel_base::json::Value, Error> get_json(
    const Transport& transport, std::string_view url,
    std::optional<std::string_view> token = std::nullopt);
std::expected<tuvel_base::json::Value, Error> get_json(
    std::string_view url, std::optional<std::string_view> token = std::nullopt);

// Logs a failed transfer; a refused connection through a proxy, or a failure that was the
// proxy's (`proxy_failed`), marks that proxy dead.
void handle_curl_error(const CurlError& error, const proxy::Proxy& proxy,
                       proxy::ProxySelection& proxies, bool proxy_failed = false);

}  // namespace tuvel_nuvolk::http_client
