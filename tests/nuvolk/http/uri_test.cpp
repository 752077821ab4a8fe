/*
 * Checks Uri::parse from both sides: the parts it finds in accepted texts, and the reason it gives
 * for each refused one.
 */
#include "nuvolk/http/uri.h"

#include <gtest/gtest.h>

namespace tuvel_nuvolk::http {
namespace {

TEST(Uri, PartsAsWritten) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* authority;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* rest;
  };
  // Nothing is normalized or filled in: letter case stays, a missing port is not replaced by the
  // scheme's, and a missing path stays empty. The host drops user info and port but keeps the
  // brackets of an IPv6 address.
  const Case cases[] = {
      {"https://api.example/v1/pins?limit=5", "https", "api.example", "api.example", {},
       "/v1/pins?limit=5"},
      {"https://API.example:8443", "https", "API.example:8443", "API.example", 8443, ""},
      {"http://user:pw@h.example:80/x", "http", "user:pw@h.example:80", "h.example", 80, "/x"},
      {"http://[::1]:8080/", "http", "[::1]:8080", "[::1]", 8080, "/"},
      {"h.example:443", "", "h.example:443", "h.example", 443, ""},
      {"/only/a/path", "", "", "", {}, "/only/a/path"},
      {"file:///etc/x", "file", "", "", {}, "/etc/x"},
  };
  for (const Case& c : cases) {
    auto uri = Uri::parse(c.text);
    ASSERT_TRUE(uri) << c.text << ": " << uri.error();
    EXPECT_EQ(uri->text(), c.text);
    EXPECT_EQ(uri->scheme(), c.scheme) << c.text;
    EXPECT_EQ(uri->authority(), c.authority) << c.text;
    EXPECT_EQ(uri->host(), c.host) << c.text;
    EXPECT_EQ(uri->port(), c.port) << c.text;
    EXPECT_EQ(uri->path_and_query(), c.rest) << c.text;
  }
}

TEST(Uri, Refusals) {
  // 99999 is above 65535, the highest port. Without a scheme a bare authority such as
  // h.example:443 is accepted, but not one followed by a path.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty string"},
      {"http://h.example/a b", "invalid uri character"},
      {"http://h.example/\xc3\xa4", "invalid uri character"},
      {"1http://h.example/", "invalid scheme"},
      {"://h.example/", "invalid scheme"},
      {"http://h.example:99999/", "invalid port"},
      {"http://h.example:8a/", "invalid port"},
      {"http://a:b:80/", "invalid authority"},
      {"h.example/path", "invalid authority"},
  };
  for (const auto& [text, reason] : cases) {
    auto uri = Uri::parse(text);
    ASSERT_FALSE(uri) << text;
    EXPECT_EQ(uri.error(), reason) << text;
  }
}

}  // namespace
}  // namespace tuvel_nuvolk::http
