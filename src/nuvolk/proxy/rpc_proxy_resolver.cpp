/*
 * Asks the front end over RPC which proxy to use for an address, sending only scheme and
 * authority, without path or query.
 */
#include "nuvolk/proxy/rpc_proxy_resolver.h"

#include "rpc/peer.h"

namespace tuvel_nuvolk::proxy {

RpcProxyResolver::RpcProxyResolver(std::unique_ptr<tuvel_rpc::Peer> peer)
    : peer_(std::move(peer)) {}

// Defined here because destroying the unique_ptr needs the complete Peer, which the header only
// declares.
RpcProxyResolver::~RpcProxyResolver() = default;

std::optional<std::string> RpcProxyResolver::resolve_proxy(const http::Uri& uri) {
  if (uri.authority().empty()) return std::nullopt;
  std::string url(uri.scheme().empty() ? std::string_view("http") : uri.scheme());
  url += "://";
  url += uri.authority();
  tuvel_rpc::Object params;
  params.emplace_back("url", std::move(url));
  auto answer = peer_->send_rpc_request("resolve_proxy", tuvel_rpc::Value(std::move(params)));
  if (!answer) return std::nullopt;
  if (const std::string* text = answer->if_string()) return *text;
  return std::nullopt;
}

}  // namespace tuvel_nuvolk::proxy
