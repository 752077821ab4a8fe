/*
 * Checks the text the HTTP client produces for logs and errors, and how it reads its switches,
 * without any network. Most tests walk a table of inputs and expected results through a single
 * function. The masking tests also depend on state outside the arguments: while a SecretHold is
 * alive, mask_secrets and logged_body hide the values it keeps as well, so the scope of the hold
 * decides which text is expected.
 */
#include <gtest/gtest.h>

#include <map>

#include "nuvolk/http_client/error.h"
#include "nuvolk/http_client/switches.h"
#include "nuvolk/http_client/trace.h"

namespace tuvel_nuvolk::http_client {
namespace {

TEST(Trace, LinesWithPrefix) {
  // Both "\r\n" and "\n" end a line and come out as "\n", and a last line without an ending gets
  // one. Empty data gives no line, yet a lone "\n" gives one holding just the prefix. Data that is
  // not valid UTF-8 is dropped whole. Secrets are masked on this path too.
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
    // The seeded line shows that the function appends to what is there; begin() + 1 skips it in
    // the comparison.
    std::vector<std::string> lines{"kept\n"};
    append_lines_with_prefix(lines, data, "> ");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected) << data;
  }
}

TEST(Trace, Masks) {
  // Names match in upper or lower case but only as a whole: "x-authorization" and "notatoken"
  // stay. The name keeps its spelling, while a missing space after the colon is added. In a query
  // the value ends at "&", ";" or a space, so the parameters around it survive.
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

TEST(LogMask, CurrentTokensBearerValuesAndAuthorizationValues) {
  // Secrets inside free text: the quotes around a value stay, so masked JSON remains JSON.
  // "bearer" counts only as a whole word with a value after it, which leaves "the bearer," and
  // "bearers x" alone. Held values are replaced wherever they occur, even inside a longer word, so
  // "held-access-token-12" becomes "[masked]2". "short1" is held as well but is too short to be
  // masked.
  const std::pair<std::string, std::string> cases[] = {
      // A gateway's page that shows the request it got.
      {"<pre>GET /users/me HTTP/1.1\r\nAuthorization: Bearer at-9.x_y\r\nHost: h\r\n</pre>",
       "<pre>GET /users/me HTTP/1.1\r\nAuthorization: [masked]\r\nHost: h\r\n</pre>"},
      {R"({"headers":{"Authorization":"Bearer a/b+c==","Host":"h"}})",
       R"({"headers":{"Authorization":"[masked]","Host":"h"}})"},
      {R"([{"authorization":"one"},{"Proxy-Authorization": "two"}])",
       R"([{"authorization":"[masked]"},{"Proxy-Authorization": "[masked]"}])"},
      {"<td>proxy-authorization: 'Basic YWI6Yw==' sent</td>",
       "<td>proxy-authorization: '[masked]' sent</td>"},
      {"<p>sent bearer  tok.1 and BEARER\ttok2</p>",
       "<p>sent bearer  [masked] and BEARER\t[masked]</p>"},
      {"the bearer, the bearers x, a bearer", "the bearer, the bearers x, a bearer"},
      {"x-authorization: kept; unauthorized: kept", "x-authorization: kept; unauthorized: kept"},
      {"line one\nCookie: a=b\nform password=pw&x=1",
       "line one\nCookie: [masked]\nform password=[masked]&x=1"},
      {"held-access-token-1 and held-refresh-token-1, held-access-token-12",
       "[masked] and [masked], [masked]2"},
      {"short1 stays", "short1 stays"},
  };
  {
    SecretHold hold;
    hold.keep({"held-access-token-1", "held-refresh-token-1", "short1"});
    for (const auto& [text, masked] : cases) EXPECT_EQ(mask_secrets(text), masked) << text;
    // A second keep replaces the held values instead of adding to them, so the first token is
    // readable again.
    hold.keep({"other-access-token"});
    EXPECT_EQ(mask_secrets("held-access-token-1 other-access-token"),
              "held-access-token-1 [masked]");
  }
  // The hold ended with the block above, and its values are no longer masked.
  EXPECT_EQ(mask_secrets("other-access-token"), "other-access-token") << "the hold is gone";
}

TEST(LogMask, BodiesAreCutWithTheirSize) {
  EXPECT_EQ(logged_body("short page"), "short page");
  // The limit is inclusive: a body of exactly that size is logged whole, without a size note.
  const std::string exact(kLoggedBodyLimit, 'a');
  EXPECT_EQ(logged_body(exact), exact);
  // 12 * 1024 * 1024 is 12582912, so the note gives the size of the whole body, not of the part
  // kept.
  const std::string page(12 * 1024 * 1024, 'x');
  EXPECT_EQ(logged_body(page), std::string(kLoggedBodyLimit, 'x') + "... (12582912 bytes)");
  // Never in the middle of a character.
  const std::string wide = std::string(kLoggedBodyLimit - 1, 'a') + "\xc3\xa9" + "tail";
  // The two-byte character would straddle the limit of 4096, so the cut moves back to 4095 bytes.
  // The size counts everything: 4095 + 2 + 4 = 4101.
  EXPECT_EQ(logged_body(wide), std::string(kLoggedBodyLimit - 1, 'a') + "... (4101 bytes)");
  // Masked before it is cut: no token's start is left at the cut.
  SecretHold hold;
  hold.keep({"held-token-at-the-cut"});
  const std::string at_cut = std::string(kLoggedBodyLimit - 4, 'a') + "held-token-at-the-cut";
  // The token starts 4 bytes before the limit, so after masking only "[mas" still fits. Cutting
  // first would have left "held". The size is that of the unmasked text: 4092 + 21 = 4113.
  EXPECT_EQ(logged_body(at_cut), std::string(kLoggedBodyLimit - 4, 'a') + "[mas... (4113 bytes)");
}

TEST(Switches, ExactValuesOnly) {
  using Env = std::map<std::string, std::string>;
  // Only "1" turns something on and only "0" turns a check off. Near misses such as "true", " 0",
  // "01" or invalid bytes leave the default, so a typing mistake cannot disable TLS verification.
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
    // Stands in for getenv: nullptr means unset. The pointer returned belongs to `env`, which
    // outlives the call.
    EXPECT_EQ(read_switches([&](const char* name) -> const char* {
                auto it = env.find(name);
                return it == env.end() ? nullptr : it->second.c_str();
              }),
              expected);
  }
}

TEST(TransportErrors, Texts) {
  // A curl error is written as code, libcurl's own message and the detail in parentheses; with an
  // empty detail, as for code 28, the parentheses go too.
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
  // The debug form is the bare kind, with the message in parentheses where the kind carries one.
  EXPECT_EQ(Error::non_image().debug(), "NonImage");
  EXPECT_EQ(Error::http("x").debug(), "Http(x)");
}

}  // namespace
}  // namespace tuvel_nuvolk::http_client
