/*
 * Checks, with tables of raw bytes, how a request head is parsed and which requests are served,
 * and then the exact bytes of the replies. Without a valid request line the parser returns
 * nothing; with one it returns a head even if the fields after it are broken or unfinished, and
 * marks how they ended. The body and address checks heed that mark as well as the fields, so a
 * head with a broken field may have a body and is not addressed to this server. No server or
 * socket is involved, and the tests share no state, so they can run in any order.
 */
#include "library/media/file_server/request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/media/file_server/fallbacks.h"
#include "library/media/file_server/file_server.h"
#include "library/media/file_server/reply.h"

namespace tuvel_library::file_server {
namespace {

using namespace std::string_literals;

// Method and path come back as sent: "get" stays in lower case, %2e is not decoded and the query
// stays on the path. The minor version is the last digit, so HTTP/1.0 gives 0.
TEST(RequestHead, RequestLines) {
  struct Case {
    std::string bytes;
    bool parses;
    std::string_view method = {};
    std::string_view path = {};
    int minor = 1;
  };
  // A finished request line is enough, even if the blank line has not come. Between the parts
  // exactly one space is allowed, and the path may hold no control character, DEL or byte above
  // 0x7f. The s suffix keeps the zero byte and what follows it; without it the string would stop
  // there and be refused for having no line end instead.
  const Case cases[] = {
      {"GET /thumbs/1 HTTP/1.1\r\n\r\n", true, "GET", "/thumbs/1"},
      {"POST /covers/5,6?v=2 HTTP/1.0\r\n\r\n", true, "POST", "/covers/5,6?v=2", 0},
      {"\r\n\nGET / HTTP/1.1\n\n", true, "GET", "/"},  // empty lines first, bare line feeds
      {"get /%2e%2e/x HTTP/1.1\r\n", true, "get", "/%2e%2e/x"},
      {"GET http://127.0.0.1/x HTTP/1.1\r\n\r\n", true, "GET", "http://127.0.0.1/x"},
      {"GET /thumbs/1 HTTP/1.1", false},  // no line end yet
      {"", false},
      {"\r\n\r\n", false},
      {"GARBAGE\r\n\r\n", false},
      {"GET  /x HTTP/1.1\r\n\r\n", false},
      {"GET /x  HTTP/1.1\r\n\r\n", false},
      {"GET /x HTTP/2.0\r\n\r\n", false},
      {"GET /x HTTP/1.2\r\n\r\n", false},
      {"GET /x HTTP/1.1 \r\n\r\n", false},
      {"GET /thumbs/1\0 HTTP/1.1\r\n\r\n"s, false},
      {"GET /thumbs/\x7f HTTP/1.1\r\n\r\n", false},
      {"GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n", false},
      {"G(T / HTTP/1.1\r\n\r\n", false},
      {" GET / HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    const auto head = parse_request_head(c.bytes);
    ASSERT_EQ(head.has_value(), c.parses) << ::testing::PrintToString(c.bytes);
    // A refused line leaves no head to look into.
    if (!head) continue;
    EXPECT_EQ(head->method, c.method);
    EXPECT_EQ(head->path, c.path);
    EXPECT_EQ(head->minor_version, c.minor);
  }
}

// Fields read before a fault are kept, so each case checks both how the block ended and what had
// been gathered by then.
TEST(RequestHead, FieldsInFixedSlots) {
  const std::string line = "GET /thumbs/1 HTTP/1.1\r\n";
  struct Case {
    std::string fields;
    FieldsEnd end;
    std::vector<std::pair<std::string_view, std::string_view>> kept;
  };
  // The names run from X-0 to X-16, one more than the slots hold.
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "X-" + std::to_string(i) + ": v\r\n";
  // Spaces and tabs around a value are dropped, and an unfinished line such as "Acc" is not kept.
  // A space before the colon, a folded line and a lone carriage return are malformed. Bytes above
  // 0x7f, refused in a path, are allowed in a value.
  const Case cases[] = {
      {"Host: 127.0.0.1:80\r\nAccept:\t*/* \r\n\r\nbody",
       FieldsEnd::Complete,
       {{"Host", "127.0.0.1:80"}, {"Accept", "*/*"}}},
      {"Empty:\r\nHost:a\n\n", FieldsEnd::Complete, {{"Empty", ""}, {"Host", "a"}}},
      {"Host: a\r\nAcc", FieldsEnd::Partial, {{"Host", "a"}}},
      {"Host: a\r\nBad : b\r\n\r\n", FieldsEnd::Malformed, {{"Host", "a"}}},
      {"Host: a\r\n folded\r\n\r\n", FieldsEnd::Malformed, {{"Host", "a"}}},
      {"NoColon\r\n\r\n", FieldsEnd::Malformed, {}},
      {"X: a\x01z\r\n\r\n", FieldsEnd::Malformed, {}},
      {"X: a\rb\r\n\r\n", FieldsEnd::Malformed, {}},
      {"X: caf\xc3\xa9\r\n\r\n", FieldsEnd::Complete, {{"X", "caf\xc3\xa9"}}},
      {seventeen + "\r\n", FieldsEnd::TooMany, {}},
  };
  for (const Case& c : cases) {
    const std::string bytes = line + c.fields;
    const auto head = parse_request_head(bytes);
    ASSERT_TRUE(head) << ::testing::PrintToString(c.fields);
    EXPECT_EQ(head->fields_end, c.end) << ::testing::PrintToString(c.fields);
    // The slots are full and the field that did not fit is dropped: 16 are kept, the last being
    // X-15.
    if (c.end == FieldsEnd::TooMany) {
      ASSERT_EQ(head->fields().size(), kHeaderSlots);
      EXPECT_EQ(head->fields().back().name, "X-15");
      continue;
    }
    std::vector<std::pair<std::string_view, std::string_view>> kept;
    for (const HeaderField& f : head->fields()) kept.emplace_back(f.name, f.value);
    EXPECT_EQ(kept, c.kept) << ::testing::PrintToString(c.fields);
  }
}

// The answer is no only when the head ended properly and announces no body; a length of 0 counts
// as none. In doubt it is yes, because an unread field could have announced one.
TEST(RequestHead, WhetherABodyMayFollow) {
  const std::pair<std::string, bool> cases[] = {
      {"Host: a\r\n\r\n", false},
      {"Content-Length: 0\r\n\r\n", false},
      {"content-length: 12\r\n\r\n", true},
      {"Transfer-Encoding: chunked\r\n\r\n", true},
      {"Host: a\r\n", true},  // the head did not end
      {"Bad line\r\n\r\n", true},
  };
  for (const auto& [fields, body] : cases) {
    // Each case brings its own blank line or leaves it out, which is how the unfinished head is
    // made.
    const std::string bytes = "POST /thumbs/1 HTTP/1.1\r\n" + fields;
    const auto head = parse_request_head(bytes);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->may_have_body(), body) << ::testing::PrintToString(fields);
  }
}

TEST(RequestHead, OnlyRequestsAddressedToThisServerByName) {
  const std::uint16_t port = 40123;
  struct Case {
    std::string fields;
    bool served;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:40123\r\n", true},
      {"host: localhost:40123\r\n", true},
      {"HOST:  LocalHost:40123 \r\n", true},
      {"Accept: */*\r\nHost: 127.0.0.1:40123\r\n", true},
      {"", false},
      {"Host: 127.0.0.1\r\n", false},
      {"Host: localhost\r\n", false},
      {"Host: 127.0.0.1:40124\r\n", false},
      {"Host: 127.0.0.1:401230\r\n", false},
      {"Host: 127.0.0.1:040123\r\n", false},
      {"Host: evil.example:40123\r\n", false},
      {"Host: 127.0.0.1.evil.example:40123\r\n", false},
      {"Host: localhost.:40123\r\n", false},
      {"Host: [::1]:40123\r\n", false},
      {"Host: 127.0.0.1:40123\r\nHost: evil.example:40123\r\n", false},
      {"Host: 127.0.0.1:40123\r\nBroken line\r\n", false},
  };
  for (const Case& c : cases) {
    // The blank line is added here, so a case is refused for its fields and not for an unfinished
    // head.
    const std::string bytes = "GET /thumbs/1 HTTP/1.1\r\n" + c.fields + "\r\n";
    const auto head = parse_request_head(bytes);
    ASSERT_TRUE(head);
    EXPECT_EQ(is_addressed_to(*head, port), c.served) << ::testing::PrintToString(c.fields);
  }
}

// Letters, digits, hyphen and underscore are allowed, from one character up to kMaxAvatarKey.
// Percent signs are refused outright, so nothing has to be decoded. Without the s suffix the key
// with a zero byte would shrink to "a", which is valid.
TEST(RequestHead, AvatarKeysHoldOnlyKeyCharacters) {
  const std::pair<std::string, bool> cases[] = {
      {"a1B2-c3_d4", true},
      {std::string(kMaxAvatarKey, 'k'), true},
      {std::string(kMaxAvatarKey + 1, 'k'), false},
      {"", false},
      {"..", false},
      {"a/b", false},
      {"%2e%2e", false},
      {"key?x=1", false},
      {"key#x", false},
      {"user@evil.example", false},
      {"a b", false},
      {"a\0b"s, false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& [key, ok] : cases) {
    EXPECT_EQ(is_avatar_key(key), ok) << ::testing::PrintToString(key);
  }
}

TEST(Replies, FixedBytesAndTheSuccessfulHead) {
  // The sizes guard the fixed texts: an added or lost character fails here.
  EXPECT_EQ(kNotFoundReply.size(), 114u);
  EXPECT_EQ(kServerErrorReply.size(), 124u);
  // 1994-11-06 08:49:37 UTC, a Sunday; thirty days later is a Tuesday in December.
  const auto when = std::chrono::system_clock::from_time_t(784111777);
  // The time is passed in, so the result does not depend on the clock, and it is written in GMT
  // whatever the local zone.
  EXPECT_EQ(http_date(when), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Expires is the given time plus max-age: 2592000 seconds are 30 days of 86400, which leads from
  // 6 November to 6 December.
  EXPECT_EQ(reply_head(25000, "image/webp", when),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: image/webp\r\n"
            "Content-Length: 25000\r\n"
            "Cache-Control: public, max-age=2592000\r\n"
            "Expires: Tue, 06 Dec 1994 08:49:37 GMT\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Connection: close\r\n"
            "\r\n");
  // A leap day in a century year, which exists because 2000 is divisible by 400.
  EXPECT_EQ(http_date(std::chrono::system_clock::from_time_t(951782400)),
            "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
}  // namespace tuvel_library::file_server
