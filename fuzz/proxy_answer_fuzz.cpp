// The proxy answer parser (the ";"-separated entries of a proxy auto-configuration result) and the
// URL split the choice keys on, on arbitrary bytes. The first byte is the length of the URL that
// comes first; the rest is the resolver's answer. No input may crash; every proxy an answer gives
// is one word of address, the answer written back from them reads back the same, and the choice
// for the URL is the answer's first proxy (or direct, for a URL without an authority).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "nuvolk/http/uri.h"
#include "nuvolk/proxy/proxy_resolver.h"
#include "nuvolk/proxy/selection.h"

namespace http = tuvel_nuvolk::http;
namespace proxy = tuvel_nuvolk::proxy;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view url = bytes.substr(0, data[0]);
  const std::string answer(bytes.substr(url.size()));

  const auto proxies = proxy::parse_answer(answer);
  std::string written;
  for (const proxy::Proxy& p : proxies) {
    check(!p.is_direct() && p.to_curl_proxy_type().has_value());
    check(!p.as_str().empty() && p.as_str().find_first_of(" ;") == std::string::npos);
    if (!written.empty()) written += ";";
    written += p.display();
    (void)p.debug();
  }
  if (!proxies.empty()) check(proxy::parse_answer(written) == proxies);

  auto uri = http::Uri::parse(url);
  if (!uri) return 0;
  const std::string_view text = uri->text();
  check(text == url);
  check(inside(uri->scheme(), text) && inside(uri->authority(), text) &&
        inside(uri->host(), text) && inside(uri->path_and_query(), text));
  proxy::ProxySelection selection([] { return proxy::Clock::time_point(); });
  selection.set_proxy_resolver(std::make_unique<proxy::ConstantProxyResolver>(answer));
  const proxy::Proxy chosen = selection.resolve_proxy(*uri);
  if (uri->authority().empty() || proxies.empty()) {
    check(chosen.is_direct());
  } else {
    check(chosen == proxies.front());
  }
  return 0;
}
