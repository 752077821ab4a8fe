#pragma once

// The core process's proxy resolver: asks the front end, which knows the desktop's proxy settings,
// with the request "resolve_proxy" {"url": scheme "://" authority}.

#include <memory>
#include <optional>
#include <string>

#include "nuvolk/proxy/proxy_resolver.h"

namespace tuvel_rpc {
class Peer;
}

namespace tuvel_nuvolk::proxy {

class RpcProxyResolver final : public ProxyResolver {
 public:
  explicit RpcProxyResolver(std::unique_ptr<tuvel_rpc::Peer> peer);
  ~RpcProxyResolver() override;

  // Blocks until the front end answers; an answer that is no text, an error answer, a closed
  // channel or no answer within the peer's request time limit (30 s) give none, so the request
  // goes direct.
  std::optional<std::string> resolve_proxy(const http::Uri& uri) override;

 private:
  std::unique_ptr<tuvel_rpc::Peer> peer_;
};

}  // namespace tuvel_nuvolk::proxy
