#pragma once

// The options of one request; `RequestOption()` turns everything off. Each setter gives a changed
// copy: `RequestOption().fail_on_error(true).timeout(std::chrono::seconds(5))`.

#include <chrono>
#include <functional>
#include <optional>

namespace tuvel_nuvolk::http_client {

// Download total, downloaded so far, upload total, uploaded so far; false aborts the transfer.
using ProgressCallback = std::function<bool(double, double, double, double)>;

class RequestOption {
 public:
  // A status of 400 or more fails the transfer.
  RequestOption fail_on_error(bool on) const {
    RequestOption o = *this;
    o.fail_on_error_ = on;
    return o;
  }
  // The writer gets the reply as it arrived: its head, then its body with the transfer coding
  // left on (a chunked body stays chunked); a proxy's answer to a tunnel request is left out.
  RequestOption write_header(bool on) const {
    RequestOption o = *this;
    o.write_header_ = on;
    return o;
  }
  // The total time limit of the transfer.
  RequestOption timeout(std::chrono::milliseconds limit) const {
    RequestOption o = *this;
    o.timeout_ = limit;
    return o;
  }
  RequestOption progress(ProgressCallback callback) const {
    RequestOption o = *this;
    o.progress_ = std::move(callback);
    return o;
  }

  bool fails_on_error() const { return fail_on_error_; }
  bool writes_header() const { return write_header_; }
  const std::optional<std::chrono::milliseconds>& time_limit() const { return timeout_; }
  const ProgressCallback& progress_callback() const { return progress_; }

 private:
  bool fail_on_error_ = false;
  bool write_header_ = false;
  std::optional<std::chrono::milliseconds> timeout_;
  ProgressCallback progress_;
};

}  // namespace tuvel_nuvolk::http_client
