/*
 * Checks the plan of libcurl settings made for a request, without any transfer. plan_options
 * returns a list of option and value pairs, and the tests compare it whole, so a changed order
 * fails as well as a changed value. The expected lists start with common() and add what the
 * method, body, request options, proxy and name lookup bring. header_lines, which supplies the
 * header setting, is also tested by itself.
 */
#include "nuvolk/http_client/curl_options.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tuvel_nuvolk::http_client {

// googletest finds this by the type of its argument, so it has to stay outside the unnamed
// namespace; failed comparisons then show readable settings.
void PrintTo(const CurlSetting& s, std::ostream* os) {
  *os << option_name(s.option) << "=";
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, long>) {
          *os << v;
        } else if constexpr (std::is_same_v<V, LargeSize>) {
          *os << v.value << " (large)";
        } else if constexpr (std::is_same_v<V, std::string>) {
          *os << '"' << v << '"';
        } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          for (const auto& line : v) *os << "[" << line << "]";
        } else {
          *os << "form";
        }
      },
      s.value);
}

namespace {

using Settings = std::vector<CurlSetting>;

// The settings every request starts with, for the given switches.
Settings common(const std::string& url, Switches s = {}) {
  // There is no limit on the whole transfer here: connecting may take 10 s, and afterwards a
  // transfer that stays below 1 byte per second for 60 s is ended. For the host check libcurl's
  // value for on is 2, not 1.
  return {{CURLOPT_URL, url},
          {CURLOPT_PROTOCOLS_STR, std::string("http,https")},
          {CURLOPT_REDIR_PROTOCOLS_STR, std::string("http,https")},
          {CURLOPT_USERAGENT, std::string(kUserAgent)},
          {CURLOPT_FAILONERROR, 0L},
          {CURLOPT_VERBOSE, s.verbose ? 1L : 0L},
          {CURLOPT_SSL_OPTIONS, 2L},
          {CURLOPT_SSL_VERIFYPEER, s.verify_peer ? 1L : 0L},
          {CURLOPT_SSL_VERIFYHOST, s.verify_host ? 2L : 0L},
          {CURLOPT_CONNECTTIMEOUT_MS, 10000L},
          {CURLOPT_LOW_SPEED_LIMIT, 1L},
          {CURLOPT_LOW_SPEED_TIME, 60L},
          {CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)}};
}

Settings operator+(Settings a, const Settings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

http::Request request(std::string_view method, std::string_view url, body::Body body = {}) {
  auto r = http::Request::make(method, url);
  EXPECT_TRUE(r);
  r->body = std::move(body);
  return std::move(*r);
}

// Length and ending pin the string, so a new version number has to be entered here too.
TEST(CurlOptions, UserAgent) {
  EXPECT_EQ(kUserAgent.size(), 141u);
  EXPECT_TRUE(kUserAgent.ends_with("NuvolkDesktop/0.4.0"));
}

TEST(CurlOptions, OrderAndMethods) {
  const std::string url = "http://h.example/p";
  const Settings zero_length = {
      {CURLOPT_HTTPHEADER, std::vector<std::string>{"content-length: 0"}}};
  struct Case {
    std::string method;
    std::string body;
    Settings tail;
  };
  // POST and PATCH ask for a fresh connection, while PUT and DELETE do not. An empty POST still
  // states its size as 0, and requests without a body carry a content-length line too.
  const Case cases[] = {
      {"GET", "", Settings{{CURLOPT_HTTPGET, 1L}} + zero_length},
      {"POST",
       "a=1",
       {{CURLOPT_POST, 1L},
        {CURLOPT_FRESH_CONNECT, 1L},
        {CURLOPT_POSTFIELDSIZE_LARGE, LargeSize{3}},
        {CURLOPT_HTTPHEADER, std::vector<std::string>{"content-length: 3"}}}},
      {"POST", "",
       Settings{{CURLOPT_POST, 1L},
                {CURLOPT_FRESH_CONNECT, 1L},
                {CURLOPT_POSTFIELDSIZE_LARGE, LargeSize{0}}} +
           zero_length},
      {"PUT",
       "xy",
       {{CURLOPT_UPLOAD, 1L},
        {CURLOPT_INFILESIZE_LARGE, LargeSize{2}},
        {CURLOPT_HTTPHEADER, std::vector<std::string>{"content-length: 2"}}}},
      {"DELETE", "", Settings{{CURLOPT_CUSTOMREQUEST, std::string("DELETE")}} + zero_length},
      {"PATCH", "",
       Settings{{CURLOPT_CUSTOMREQUEST, std::string("PATCH")}, {CURLOPT_FRESH_CONNECT, 1L}} +
           zero_length},
      {"OPTIONS", "", Settings{{CURLOPT_CUSTOMREQUEST, std::string("OPTIONS")}} + zero_length},
      {"PURGE", "", zero_length},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_options(request(c.method, url, body::Body::bytes(c.body)), {}),
              common(url) + c.tail)
        << c.method;
  }
}

TEST(CurlOptions, RequestOptionsProxyAndOwnDns) {
  const std::string url = "https://api.example:8443/v1";
  RequestOption options = RequestOption()
                              .fail_on_error(true)
                              .write_header(true)
                              .timeout(std::chrono::milliseconds(2500))
                              .progress([](double, double, double, double) { return true; });
  OptionInputs in;
  in.switches = {
      .verbose = true, .verify_peer = false, .verify_host = true, .use_custom_dns = true};
  in.proxy = proxy::Proxy::socks5("127.0.0.1:1080");
  in.options = &options;
  std::vector<std::string> asked;
  in.host_addr = [&](std::string_view host) {
    asked.emplace_back(host);
    return dns::Ipv4Addr{{192, 0, 2, 1}};
  };
  // CURLOPT_FAILONERROR appears twice, first as 0 from the common part and then as 1 from the
  // request; libcurl keeps the value set last, so request options have to come after the common
  // ones.
  const Settings expected =
      common(url, in.switches) +
      Settings{{CURLOPT_FAILONERROR, 1L},
               {CURLOPT_HEADER, 1L},
               {CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L},
               {CURLOPT_HTTP_TRANSFER_DECODING, 0L},
               {CURLOPT_TIMEOUT_MS, 2500L},
               {CURLOPT_NOPROGRESS, 0L},
               {CURLOPT_PROXY, std::string("127.0.0.1:1080")},
               {CURLOPT_PROXYTYPE, 5L},
               // The scheme's port, not the one in the URL.
               {CURLOPT_RESOLVE, std::vector<std::string>{"api.example:443:192.0.2.1"}},
               {CURLOPT_HTTPGET, 1L},
               {CURLOPT_HTTPHEADER, std::vector<std::string>{"content-length: 0"}}};
  EXPECT_EQ(plan_options(request("GET", url), in), expected);
  EXPECT_EQ(asked, std::vector<std::string>{"api.example"});

  // Plain http pins port 80; no address, no entry; options given but empty add nothing.
  const RequestOption none;
  in.options = &none;
  in.proxy = proxy::Proxy::direct();
  in.host_addr = [](std::string_view host) -> std::optional<dns::Ipv4Addr> {
    if (host == "known.example") return dns::Ipv4Addr{{192, 0, 2, 2}};
    return std::nullopt;
  };
  auto plan = plan_options(request("GET", "http://known.example:8080/"), in);
  // The first place after the common settings already holds the address entry, which shows that
  // the direct proxy and the empty options added nothing before it.
  EXPECT_EQ(plan[common("").size()],
            (CurlSetting{CURLOPT_RESOLVE, std::vector<std::string>{"known.example:80:192.0.2.2"}}));
  plan = plan_options(request("GET", "http://unknown.example/"), in);
  // The two extra settings are the GET switch and the header lines.
  EXPECT_EQ(plan.size(), common("").size() + 2);
}

TEST(CurlOptions, HeaderLines) {
  auto r = request("POST", "http://h.example/", body::Body::bytes("abc"));
  r.headers.append("X-Token", "first");
  r.headers.append("x-token", "second");
  r.headers.append("x-latin", "caf\xc3\xa9");
  r.headers.append("x-control", "a\nb");
  r.headers.append("x-tab", "a\tb c");
  r.headers.append("Content-Length", "3");
  // Of a repeated name only the first value is sent. Values with a line break or bytes beyond
  // ASCII are dropped whole, since a line break would end the header line early, while a tab may
  // stay. The length appears once, at the end, although the request already had one.
  EXPECT_EQ(header_lines(r),
            (std::vector<std::string>{"x-token: first", "x-tab: a\tb c", "content-length: 3"}));

  body::Form form;
  form.add("text", "hello");
  auto with_form = request("POST", "http://h.example/", body::Body::form(form));
  // libcurl builds the multipart body itself and so knows its length; a line from here could
  // contradict it.
  EXPECT_EQ(header_lines(with_form), std::vector<std::string>{});
  auto plan = plan_options(with_form, {});
  // An empty FormBody compares equal although the form has a field, so this proves only that a
  // form is sent, not what is in it. With no header lines, no header setting follows.
  EXPECT_EQ(plan.back(), (CurlSetting{CURLOPT_MIMEPOST, FormBody{}}));

  // A stream of unknown length goes out as an empty body.
  auto unknown = request("POST", "http://h.example/", body::Body::reader(nullptr, std::nullopt));
  EXPECT_EQ(header_lines(unknown), std::vector<std::string>{"content-length: 0"});
}

}  // namespace
}  // namespace tuvel_nuvolk::http_client
