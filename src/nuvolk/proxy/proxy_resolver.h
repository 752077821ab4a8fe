#pragma once

// Where proxy answers come from: one resolver per process, installed at start-up. An answer is a
// text of ";"-separated entries in the manner of a proxy auto-configuration result.

#include <optional>
#include <string>

#include "nuvolk/http/uri.h"

namespace tuvel_nuvolk::proxy {

class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  virtual std::optional<std::string> resolve_proxy(const http::Uri& uri) = 0;
};

// Never answers: every connection is direct.
class DefaultProxyResolver final : public ProxyResolver {
 public:
  std::optional<std::string> resolve_proxy(const http::Uri&) override { return std::nullopt; }
};

// Always the same answer: a worker process's proxy, as its parent chose it.
class ConstantProxyResolver final : public ProxyResolver {
 public:
  explicit ConstantProxyResolver(std::string answer) : answer_(std::move(answer)) {}
  std::optional<std::string> resolve_proxy(const http::Uri&) override { return answer_; }

 private:
  std::string answer_;
};

}  // namespace tuvel_nuvolk::proxy
