#include "nuvolk/http_client/curl_options.h"

#include <fmt/format.h>

#include <set>

namespace tuvel_nuvolk::http_client {
namespace {

// Visible ASCII, space and tab: what can go into a header line as it is.
bool sendable(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u >= 0x7f)) return false;
  }
  return true;
}

bool is_custom_method(std::string_view method) {
  return method == "OPTIONS" || method == "DELETE" || method == "HEAD" || method == "TRACE" ||
         method == "CONNECT" || method == "PATCH";
}

}  // namespace

std::vector<std::string> header_lines(const http::Request& request) {
  std::vector<std::string> lines;
  std::set<std::string, std::less<>> seen;
  for (const auto& [name, value] : request.headers.entries()) {
    if (!seen.insert(name).second) continue;  // only a name's first value is sent
    if (!sendable(value)) continue;
    lines.push_back(name + ": " + value);
  }
  if (!request.body.is_form() && !request.headers.contains("content-length")) {
    lines.push_back(fmt::format("content-length: {}", request.body.len().value_or(0)));
  }
  return lines;
}

std::vector<CurlSetting> plan_options(const http::Request& request, const OptionInputs& in) {
  std::vector<CurlSetting> out;
  auto set = [&](CURLoption option, auto value) { out.push_back(CurlSetting{option, value}); };

  set(CURLOPT_URL, request.uri.text());
  // Only the web's schemes: no URL from a reply or the front end can make libcurl read a local
  // file or speak another protocol, directly or through a redirect.
  set(CURLOPT_PROTOCOLS_STR, std::string(kProtocols));
  set(CURLOPT_REDIR_PROTOCOLS_STR, std::string(kProtocols));
  set(CURLOPT_USERAGENT, std::string(kUserAgent));
  set(CURLOPT_FAILONERROR, 0L);
  set(CURLOPT_VERBOSE, in.switches.verbose ? 1L : 0L);
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  set(CURLOPT_SSL_VERIFYPEER, in.switches.verify_peer ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYHOST, in.switches.verify_host ? 2L : 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  // A stalled transfer ends even without a total time limit: below 1 byte/s for the stall time.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(in.stall_time.count()));
  // The reply head is read as HTTP/1; libcurl would otherwise speak HTTP/2 where TLS offers it.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

  if (in.options != nullptr) {
    if (in.options->fails_on_error()) set(CURLOPT_FAILONERROR, 1L);
    if (in.options->writes_header()) {
      // The writer gets the reply as it came: a proxy's answer to a tunnel request is not part
      // of it, and a chunked body stays chunked, as its head says.
      set(CURLOPT_HEADER, 1L);
      set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
      set(CURLOPT_HTTP_TRANSFER_DECODING, 0L);
    }
    if (in.options->time_limit()) {
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(in.options->time_limit()->count()));
    }
    if (in.options->progress_callback()) set(CURLOPT_NOPROGRESS, 0L);
  }

  if (auto type = in.proxy.to_curl_proxy_type()) {
    set(CURLOPT_PROXY, in.proxy.as_str());
    set(CURLOPT_PROXYTYPE, *type);
  }

  if (in.switches.use_custom_dns && !request.uri.host().empty() && in.host_addr) {
    if (auto addr = in.host_addr(request.uri.host())) {
      // The port follows the scheme; a port written in the URL is not pinned.
      const long port = request.uri.scheme() == "https" ? 443 : 80;
      set(CURLOPT_RESOLVE, std::vector<std::string>{fmt::format("{}:{}:{}", request.uri.host(),
                                                                port, addr->to_string())});
    }
  }

  const std::string& method = request.method;
  if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    set(CURLOPT_POST, 1L);
  } else if (method == "PUT") {
    set(CURLOPT_UPLOAD, 1L);
  } else if (is_custom_method(method)) {
    set(CURLOPT_CUSTOMREQUEST, method);
  }
  // libcurl sends a request again on a new connection when a reused one dies before any byte of
  // the reply, but the server may have carried it out: a create would be made twice. A request
  // that is not idempotent goes on a connection of its own, which libcurl never sends again; a
  // lost reply then reaches the caller, whose create looks for what it made before trying again.
  if (method == "POST" || method == "PATCH") set(CURLOPT_FRESH_CONNECT, 1L);

  if (request.body.is_form()) {
    set(CURLOPT_MIMEPOST, FormBody{});
  } else if (method == "POST" || method == "PUT") {
    // libcurl reads an upload of unknown size from standard input, chunked: it is told the size,
    // and the body's reader (empty or not) is always the source.
    const curl_off_t size = static_cast<curl_off_t>(request.body.len().value_or(0));
    set(method == "POST" ? CURLOPT_POSTFIELDSIZE_LARGE : CURLOPT_INFILESIZE_LARGE, LargeSize{size});
  }

  std::vector<std::string> lines = header_lines(request);
  if (!lines.empty()) set(CURLOPT_HTTPHEADER, std::move(lines));
  return out;
}

std::string option_name(CURLoption option) {
  if (const curl_easyoption* o = curl_easy_option_by_id(option)) {
    return std::string("CURLOPT_") + o->name;
  }
  return fmt::format("option {}", static_cast<int>(option));
}

}  // namespace tuvel_nuvolk::http_client
