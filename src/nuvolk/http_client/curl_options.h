#pragma once

// The libcurl options of one request, in the order they are set, as data: what `execute_request`
// applies to the thread's handle, and what tests read to see the order and the values.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nuvolk/dns/query.h"
#include "nuvolk/http/request.h"
#include "nuvolk/http_client/request_option.h"
#include "nuvolk/http_client/switches.h"
#include "nuvolk/proxy/proxy.h"

namespace tuvel_nuvolk::http_client {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_4) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/73.0.3683.103 Safari/537.36 NuvolkDesktop/0.4.0";

// The schemes a request may use.
inline constexpr std::string_view kProtocols = "http,https";

// A transfer that moves no byte for this long is ended, with or without a total time limit.
inline constexpr std::chrono::seconds kStallTime{60};

struct LargeSize {
  curl_off_t value;
  bool operator==(const LargeSize&) const = default;
};
// The body's form, built into libcurl's form when the options are applied.
struct FormBody {
  bool operator==(const FormBody&) const = default;
};

struct CurlSetting {
  CURLoption option;
  std::variant<long, LargeSize, std::string, std::vector<std::string>, FormBody> value;

  bool operator==(const CurlSetting&) const = default;
};

// What a request's options depend on beyond the request itself.
struct OptionInputs {
  Switches switches;
  std::chrono::seconds stall_time = kStallTime;
  proxy::Proxy proxy;
  const RequestOption* options = nullptr;  // none given: no option setting of its own
  // The own resolution's address of a host (asked only with use_custom_dns on).
  std::function<std::optional<dns::Ipv4Addr>(std::string_view host)> host_addr;
};

// The header lines of `request` (its body's content-length added when it has none): the first
// value of each name, values that are not visible ASCII text left out.
std::vector<std::string> header_lines(const http::Request& request);

std::vector<CurlSetting> plan_options(const http::Request& request, const OptionInputs& inputs);

// "CURLOPT_URL", … for test output.
std::string option_name(CURLoption option);

}  // namespace tuvel_nuvolk::http_client
