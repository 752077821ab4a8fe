/*
 * Checks how the head of an HTTP response is gathered and parsed. Lines go one at a time into a
 * HeadBuffer, which keeps a limited amount and only the latest head, and its bytes then go to
 * parse_response_head, which returns status and headers or a reason for refusal. Some tests skip
 * the buffer and hand the parser a text directly.
 */
#include "nuvolk/http/response_head.h"

#include <gtest/gtest.h>

#include <string>

#include "nuvolk/http_client/head_buffer.h"

namespace tuvel_nuvolk {
namespace {

// The head as libcurl reports it, line by line, through the transfer's bounded buffer.
std::string collected(const std::vector<std::string>& lines) {
  http_client::HeadBuffer buffer;
  for (const std::string& line : lines) buffer.add_line(line);
  return std::string(buffer.bytes());
}

std::vector<std::string> head_with_fields(int fields, const char* status = "HTTP/1.1 200 OK") {
  std::vector<std::string> lines{std::string(status) + "\r\n"};
  for (int i = 0; i < fields; ++i) lines.push_back("x-field-" + std::to_string(i) + ": v\r\n");
  lines.push_back("\r\n");
  return lines;
}

// With the status line and the closing blank line, 30 fields make 32 lines and 31 make 33. The
// longer head is reported like one whose end never came, not cut down to 30 fields.
TEST(ResponseHead, ThirtyFieldsParseThirtyOneDoNot) {
  auto thirty = http::parse_response_head(collected(head_with_fields(30)));
  ASSERT_TRUE(thirty) << thirty.error();
  EXPECT_EQ(thirty->status, 200);
  EXPECT_EQ(thirty->headers.size(), 30u);
  EXPECT_EQ(*thirty->headers.get("X-Field-29"), "v");

  auto thirty_one = http::parse_response_head(collected(head_with_fields(31)));
  ASSERT_FALSE(thirty_one);
  EXPECT_EQ(thirty_one.error(), "incomplete response head");
}

TEST(ResponseHead, TheFinalHeadIsKept) {
  std::vector<std::string> lines = {"HTTP/1.1 100 Continue\r\n", "\r\n",
                                    "HTTP/1.1 200 Connection established\r\n", "via: p\r\n",
                                    "\r\n"};
  // Five lines of earlier heads come before these 32, yet all 30 fields survive, so a new status
  // line must also restart the count of lines kept.
  for (const std::string& l : head_with_fields(30, "HTTP/1.1 201 Created")) lines.push_back(l);
  lines.push_back("x-trailer: after the body\r\n");  // a trailer starts no new head
  auto head = http::parse_response_head(collected(lines));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 201);
  EXPECT_EQ(head->headers.size(), 30u);
  EXPECT_FALSE(head->headers.contains("via"));
}

TEST(ResponseHead, FieldsAndFaults) {
  auto head = http::parse_response_head(
      "HTTP/1.0 404 Not Found\r\nContent-Type: text/html \r\nSet-Cookie: a\r\nset-cookie: b\r\n"
      "x-empty:\r\n\r\nbody");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 404);
  // Names come out in lower case and values without the space around them. Repeated names stay
  // separate in their order, an empty value is kept, and the body after the blank line is not
  // read.
  EXPECT_EQ(head->headers.entries(),
            (std::vector<http::HeaderMap::Entry>{{"content-type", "text/html"},
                                                 {"set-cookie", "a"},
                                                 {"set-cookie", "b"},
                                                 {"x-empty", ""}}));

  // A status that is not three digits is an invalid status; three digits outside the range, such
  // as 099 or 600, are an invalid status code. Without the blank line a head is incomplete,
  // however long it is.
  const std::pair<std::string, const char*> faults[] = {
      {"", "incomplete response head"},
      {"HTTP/1.1 200 OK\r\nx: y\r\n", "incomplete response head"},
      {"HTTP/1.1 abc OK\r\n\r\n", "invalid status"},
      {"HTTP/1.1 2000 OK\r\n\r\n", "invalid status"},
      {"HTTP/1.1 099 Low\r\n\r\n", "invalid status code"},
      {"HTTP/1.1 600 High\r\n\r\n", "invalid status code"},
      {"HTTP/2 200\r\n\r\n", "invalid HTTP version"},
      {"ICY 200 OK\r\n\r\n", "invalid HTTP version"},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", "invalid header name"},
      {"HTTP/1.1 200 OK\r\nbad name: v\r\n\r\n", "invalid header name"},
      {"HTTP/1.1 200 OK\r\nx: a\x01z\r\n\r\n", "invalid header value"},
      {"HTTP/1.1 200 OK\r\nx: " + std::string(1 << 20, 'a') + "\r\n", "incomplete response head"},
  };
  for (const auto& [text, reason] : faults) {
    auto parsed = http::parse_response_head(text);
    ASSERT_FALSE(parsed) << text.substr(0, 40);
    EXPECT_EQ(parsed.error(), reason) << text.substr(0, 40);
  }
}

TEST(ResponseHead, AnEndlessHeadStaysBounded) {
  http_client::HeadBuffer buffer;
  buffer.add_line("HTTP/1.1 200 OK\r\n");
  for (int i = 0; i < 100000; ++i) buffer.add_line("x-more: 0123456789\r\n");
  // Each x-more line is 20 bytes long, so the bound is 32 lines, or 640 bytes, out of 100000 lines
  // added.
  EXPECT_LE(buffer.bytes().size(), 32u * 20);
  EXPECT_FALSE(http::parse_response_head(buffer.bytes()));
}

}  // namespace
}  // namespace tuvel_nuvolk
