#include <gtest/gtest.h>

#include <map>

#include "nuvolk/http_client/error.h"
#include "nuvolk/http_client/switches.h"
#include "nuvolk/http_client/trace.h"

namespace tuvel_nuvolk::http_client {
namespace {

TEST(Trace, LinesWithPrefix) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"one\r\ntwo\nlast", {"> one\n", "> two\n", "> last\n"}},
      {"only\r\n", {"> only\n"}},
      {"", {}},
      {"\n", {"> \n"}},
      {"bad \xff utf-8\n", {}},
      {"Authorization: Basic c2VjcmV0\r\nHost: h\r\n", {"> Authorization: [masked]\n",
                                                         "> Host: h\n"}},
  };
  for (const auto& [data, expected] : cases) {
    std::vector<std::string> lines{"kept\n"};
    append_lines_with_prefix(lines, data, "> ");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected) << data;
  }
}

TEST(Trace, Masks) {
  const std::pair<const char*, const char*> cases[] = {
      {"proxy-authorization: Basic abc", "proxy-authorization: [masked]"},
      {"Cookie: a=b", "Cookie: [masked]"},
      {"set-cookie: s=1", "set-cookie: [masked]"},
      {"authorization:Bearer x", "authorization: [masked]"},
      {"x-authorization: kept", "x-authorization: kept"},
      {"GET /a?access_token=t1&b=2&refresh_token=t2 HTTP/1.1",
       "GET /a?access_token=[masked]&b=2&refresh_token=[masked] HTTP/1.1"},
      {"POST /oauth?password=pw;token=tk", "POST /oauth?password=[masked];token=[masked]"},
      {"GET /a?notatoken=x", "GET /a?notatoken=x"},
      {"Host: h.example", "Host: h.example"},
  };
  for (const auto& [line, masked] : cases) EXPECT_EQ(mask_secrets(line), masked) << line;
}

TEST(Switches, ExactValuesOnly) {
  using Env = std::map<std::string, std::string>;
  const std::pair<Env, Switches> cases[] = {
      {{}, {.verbose = false, .verify_peer = true, .verify_host = true, .use_custom_dns = false}},
      {{{"TUVEL_CURL_VERBOSE", "1"},
        {"TUVEL_CURL_SSL_VERIFY_PEER", "0"},
        {"TUVEL_CURL_SSL_VERIFY_HOST", "0"},
        {"TUVEL_CURL_USE_CUSTOM_DNS", "1"}},
       {.verbose = true, .verify_peer = false, .verify_host = false, .use_custom_dns = true}},
      {{{"TUVEL_CURL_VERBOSE", "true"},
        {"TUVEL_CURL_SSL_VERIFY_PEER", "false"},
        {"TUVEL_CURL_SSL_VERIFY_HOST", " 0"},
        {"TUVEL_CURL_USE_CUSTOM_DNS", "01"}},
       {}},
      {{{"TUVEL_CURL_VERBOSE", "1\xff"}, {"TUVEL_CURL_SSL_VERIFY_PEER", "\xff"}}, {}},
  };
  for (const auto& [env, expected] : cases) {
    EXPECT_EQ(read_switches([&](const char* name) -> const char* {
                auto it = env.find(name);
                return it == env.end() ? nullptr : it->second.c_str();
              }),
              expected);
  }
}

TEST(TransportErrors, Texts) {
  const std::pair<Error, const char*> cases[] = {
      {Error::curl({7, "Failed to connect to 127.0.0.1 port 9: Connection refused"}),
       "curl error: [7] Couldn't connect to server (Failed to connect to 127.0.0.1 port 9: "
       "Connection refused)"},
      {Error::curl({28, ""}), "curl error: [28] Timeout was reached"},
      {Error::http("invalid status"), "http error: invalid status"},
      {Error::io("No such file or directory (os error 2)"),
       "IO Error: No such file or directory (os error 2)"},
      {Error::json("expected value at line 1 column 1"),
       "Json error: expected value at line 1 column 1"},
      {Error::non_image(), "It is not and image"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
  EXPECT_EQ(Error::non_image().debug(), "NonImage");
  EXPECT_EQ(Error::http("x").debug(), "Http(x)");
}

}  // namespace
}  // namespace tuvel_nuvolk::http_client
