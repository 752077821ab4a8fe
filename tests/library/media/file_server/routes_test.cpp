// The file server's routes over real connections: replies compared byte for byte.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "library/media/file_server/fallbacks.h"
#include "library/media/file_server/reply.h"
#include "library/media/file_server/server_fixture.h"
#include "library/media/picture_files.h"

namespace tuvel_library::file_server {
namespace {

using namespace std::string_literals;
using test_support::FetchOptions;
using test_support::FileServerTest;
using test_support::parse_http_date;
using test_support::parse_reply;
using tuvel_test::media::png_bytes;
using tuvel_test::media::test_picture;

using FileServerRoutes = FileServerTest;

// Bytes become chars one for one, zero bytes included, so stored data can be compared with a reply
// body that is held as a string.
std::string routes_text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The reply without its two time fields, which tell when it was made.
std::string timeless(const std::string& reply) {
  // Walks the head line by line and copies what it keeps with its line ending, so two replies
  // compare equal only when the order, spelling and values of their other fields agree as well.
  std::string out;
  std::size_t at = 0;
  while (at < reply.size()) {
    std::size_t eol = reply.find("\r\n", at);
    // An empty line at `at` ends the head. From there the rest is copied as it stands, so a body
    // that happens to hold a line starting with "Date: " keeps it. Text with no further line end,
    // as in a reply cut off inside a line, is copied the same way.
    if (eol == std::string::npos || eol == at) {
      out += reply.substr(at);
      break;
    }
    const std::string line = reply.substr(at, eol + 2 - at);
    if (!line.starts_with("Date: ") && !line.starts_with("Expires: ")) out += line;
    at = eol + 2;
  }
  return out;
}

TEST_F(FileServerRoutes, StoredThumbnailsAnswerByteForByteWithTheirCacheFields) {
  std::vector<std::uint8_t> picture(25000);
  // Since 7 is odd, i * 7 modulo 256 runs through all 256 byte values before repeating: i = 37
  // gives 259, stored as 3. The body therefore holds zeros, carriage returns and line feeds, which
  // a text-minded copy would damage. It is not a real WebP, so the expected type below can only be
  // the one given to write_thumb.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(thumbs_->write_thumb(123, picture, "image/webp"));

  const auto fetched = fetch("/thumbs/123");
  ASSERT_EQ(fetched.code, 0);
  const auto reply = parse_reply(fetched.bytes);
  EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
  // The whole list is compared, so an added, missing or reordered field fails here.
  EXPECT_EQ(reply.names(),
            (std::vector<std::string>{"Content-Type", "Content-Length", "Cache-Control", "Expires",
                                      "Date", "Connection"}));
  EXPECT_EQ(*reply.field("Content-Type"), "image/webp");
  EXPECT_EQ(*reply.field("Content-Length"), "25000");
  EXPECT_EQ(*reply.field("Cache-Control"), "public, max-age=2592000");
  EXPECT_EQ(*reply.field("Connection"), "close");
  const std::int64_t date = parse_http_date(*reply.field("Date"));
  // parse_http_date gives -1 for a date in any other form, which would make the difference checked
  // next meaningless.
  ASSERT_GT(date, 0) << *reply.field("Date");
  // 2592000 seconds are 30 days, the same span as max-age above, so both ways of stating the
  // lifetime must agree.
  EXPECT_EQ(parse_http_date(*reply.field("Expires")) - date, 2592000);
  // The clock is read after the reply has arrived, so a few seconds of difference are allowed.
  EXPECT_LE(std::abs(date - static_cast<std::int64_t>(std::time(nullptr))), 5);
  EXPECT_EQ(reply.body, routes_text_of(picture));  // nothing follows the body

  // The connection is closed after the one reply; a POST, with a body, is answered as a GET;
  // the other name of the loopback host is served too.
  const auto raw = exchange(get_line("/thumbs/123"));
  EXPECT_TRUE(raw.closed);
  EXPECT_EQ(timeless(raw.bytes), timeless(fetched.bytes));
  const auto posted = fetch("/thumbs/123", {.method = "POST", .body = std::string(70000, 'x')});
  ASSERT_EQ(posted.code, 0);
  EXPECT_EQ(timeless(posted.bytes), timeless(fetched.bytes));
  // A body the server never reads does not cost the client its reply.
  const std::string upload(1 << 20, 'u');
  // exchange sends the whole megabyte before it reads anything. Closing a TCP connection with
  // input still unread can reset it and discard a reply on its way, so equality here shows that
  // the reply arrived whole.
  const auto with_body =
      exchange("POST /thumbs/123 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\nContent-Length: " + std::to_string(upload.size()) + "\r\n\r\n" + upload);
  EXPECT_EQ(timeless(with_body.bytes), timeless(fetched.bytes));
  const auto by_name =
      fetch("/thumbs/123", {.headers = {"Host: localhost:" + std::to_string(port_)}});
  EXPECT_EQ(timeless(by_name.bytes), timeless(fetched.bytes));
}

TEST_F(FileServerRoutes, EverythingElseIsTheFixedNotFoundReply) {
  // Pin 1 has a stored thumbnail, so the refusals of paths and hosts that name it come from the
  // form of the request and not from a missing picture.
  ASSERT_TRUE(thumbs_->write_thumb(1, png_bytes(test_picture(8, 8)), "image/png"));
  const std::string own_host = "Host: 127.0.0.1:" + std::to_string(port_);
  // With `headers` left empty libcurl sends its own Host, which is the right one, and only the
  // path is at fault.
  struct Case {
    std::string path;
    std::vector<std::string> headers = {};
  };
  // fetch sends paths unnormalised, so the dot segments reach the server as written. Plain and
  // percent-encoded forms are both listed, because a server that decoded the path would see them
  // alike. The avatar key of kMaxAvatarKey + 1 letters is one past the limit.
  const Case cases[] = {
      {"/"},
      {"/favicon.ico"},
      {"/thumbs"},
      {"/thumbs/"},
      {"/thumbs/abc"},
      {"/thumbs/1?v=2"},
      {"/thumbs/99999"},  // no such pin
      {"/THUMBS/1"},
      {"/covers/"},
      {"/covers/x"},
      {"/masters/x"},
      {"/masters/77"},
      {"/thumbs/../thumbs/1"},
      {"/thumbs/%2e%2e/1"},
      {"/masters/../../../etc/passwd"},
      {"/masters/%2e%2e%2f%2e%2e%2fetc%2fpasswd"},
      {"/avatars/../../thumbs/1"},
      {"/avatars/%2e%2e"},
      {"/avatars/" + std::string(kMaxAvatarKey + 1, 'a')},
      {"/avatars/a.b"},
      // Addressed to another name, or to no name: a page that rebinds its host name to the
      // loopback address reads nothing.
      {"/thumbs/1", {"Host: evil.example:" + std::to_string(port_)}},
      {"/thumbs/1", {"Host: 127.0.0.1:" + std::to_string(port_ + 1)}},
      {"/thumbs/1", {"Host: 127.0.0.1"}},
      {"/thumbs/1", {"Host:"}},
  };
  for (const Case& c : cases) {
    const auto fetched = fetch(c.path, {.headers = c.headers});
    EXPECT_EQ(fetched.code, 0) << c.path;
    // The complete reply is compared with the constant, so it can hold nothing that varies, such
    // as a date or the reason for the refusal.
    EXPECT_EQ(fetched.bytes, kNotFoundReply)
        << c.path << " " << ::testing::PrintToString(c.headers);
  }
  EXPECT_NE(log().find("Error parsing pin id: invalid digit found in string, value: abc\n"),
            std::string::npos);
  // The query is not split off: the text after "/thumbs/" is parsed whole as the pin id, and
  // "1?v=2" is not a number although it starts with one.
  EXPECT_NE(log().find("Error parsing pin id: invalid digit found in string, value: 1?v=2\n"),
            std::string::npos);
  EXPECT_EQ(log().find("value: x"), std::string::npos);  // masters: nothing logged

  // A client that names no host at all, or two.
  EXPECT_EQ(exchange("GET /thumbs/1 HTTP/1.0\r\n\r\n").bytes, kNotFoundReply);
  // The right host comes first here, so a server that looked only at the first Host field would
  // serve the picture.
  EXPECT_EQ(
      exchange("GET /thumbs/1 HTTP/1.1\r\n" + own_host + "\r\nHost: evil.example\r\n\r\n").bytes,
      kNotFoundReply);
  // The same thumbnail is served to a plain request, which shows that the refusals above did not
  // come from a thumbnail that could not be read.
  EXPECT_EQ(parse_reply(fetch("/thumbs/1").bytes).status_line, "HTTP/1.1 200 OK");
}

TEST_F(FileServerRoutes, BrokenAndHostileHeadsNeverStopTheServer) {
  ASSERT_TRUE(thumbs_->write_thumb(1, png_bytes(test_picture(8, 8)), "image/png"));
  // The line end is part of `host`, so a case ends its head by adding just one more "\r\n".
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string request;
    std::string reply;
  };
  // The `s` suffix keeps the zero bytes, where a plain literal would end at the first one. A zero
  // in the request line gives the server error, but one in a field value leaves the request
  // readable and it ends as not found. An empty reply means the connection is closed without a
  // byte: the last case never ends its head, so the limit must apply while the head is still
  // arriving.
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", std::string(kServerErrorReply)},
      {"\r\n\r\n", std::string(kServerErrorReply)},
      {"GET /thumbs/1\0 HTTP/1.1\r\n"s + host + "\r\n", std::string(kServerErrorReply)},
      {"GET /thumbs/1 HTTP/1.1\r\n" + host + "X: a\0b\r\n\r\n"s, std::string(kNotFoundReply)},
      {"GET /thumbs/1 HTTP/1.1\r\n" + host + "X-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
       ""},
      {"GET /thumbs/1 HTTP/1.1\r\n" + host + "X-Big: " + std::string(kMaxHeadBytes, 'a'), ""},
  };
  for (const Case& c : cases) {
    const auto raw = exchange(c.request);
    EXPECT_TRUE(raw.closed);
    EXPECT_EQ(raw.bytes, c.reply) << ::testing::PrintToString(c.request.substr(0, 60));
    // Asked after each case, so a server that stopped or hung is caught at the request that caused
    // it.
    EXPECT_EQ(parse_reply(fetch("/thumbs/1").bytes).status_line, "HTTP/1.1 200 OK");
  }
  // Error 90 is EMSGSIZE on Linux, so the expected text is tied to that platform.
  EXPECT_NE(log().find("Error handling request: IO Error: Message too long (os error 90)"),
            std::string::npos);

  // A head of exactly the largest size is read and served.
  std::string largest = "GET /thumbs/1 HTTP/1.1\r\n" + host + "X-Pad: ";
  // The 4 is the length of the closing "\r\n\r\n". If the text so far were 60 bytes, kMaxHeadBytes
  // - 64 letters would be added and then those 4, which makes exactly kMaxHeadBytes.
  largest += std::string(kMaxHeadBytes - largest.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(largest.size(), kMaxHeadBytes);
  EXPECT_EQ(parse_reply(exchange(largest).bytes).status_line, "HTTP/1.1 200 OK");
}

TEST_F(FileServerRoutes, CoversAreCutFromTheFirstValidPinAndKept) {
  ASSERT_TRUE(thumbs_->write_thumb(5, png_bytes(test_picture(60, 40)), "image/png"));
  ASSERT_TRUE(thumbs_->write_thumb(6, png_bytes(test_picture(30, 90)), "image/png"));

  const auto five = parse_reply(fetch("/covers/5,6").bytes);
  EXPECT_EQ(five.status_line, "HTTP/1.1 200 OK");
  const auto stored_five = thumbs_->read_cover(5);
  // The outer value tells whether the store could be read, the inner one whether it holds a cover
  // for the pin. Both are needed before the data is used.
  ASSERT_TRUE(stored_five && *stored_five);
  EXPECT_EQ(five.body, routes_text_of((*stored_five)->data));
  EXPECT_EQ(*five.field("Content-Type"), (*stored_five)->content_type);
  // Pin 5 was usable, so the list was not followed further: no cover was made or kept for pin 6.
  EXPECT_FALSE(*thumbs_->read_cover(6));

  // An entry that is not a number is passed over and the next one is tried; it does not spoil the
  // whole list.
  const auto six = parse_reply(fetch("/covers/x,6").bytes);
  const auto stored_six = thumbs_->read_cover(6);
  ASSERT_TRUE(stored_six && *stored_six);
  EXPECT_EQ(six.body, routes_text_of((*stored_six)->data));
  EXPECT_NE(six.body, five.body);

  // Answered from the store: the thumbnail it was cut from is gone.
  ASSERT_TRUE(thumbs_->delete_thumb(5));
  EXPECT_EQ(parse_reply(fetch("/covers/5").bytes).body, five.body);
}

TEST_F(FileServerRoutes, StoreAndDatabaseFailuresByRoute) {
  // Opens a second connection to a database file the running server is using and removes a table,
  // so that the server's next query on it fails. The ASSERT inside returns from this lambda only,
  // so the test itself goes on.
  const auto drop = [](const std::filesystem::path& file, const char* table) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string sql = std::string("DROP TABLE ") + table;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  library_pin(2, "two.png", png_bytes(test_picture(8, 8)));
  // The order of the two drops matters. While the thumbnail store still answers that it has
  // nothing for pin 2, the request goes on to the pins table and fails there; once the store fails
  // too, that later step is not what is tested.
  drop(dir_ / "database/tuvel.db", "pins");
  EXPECT_EQ(fetch("/thumbs/2").bytes, kServerErrorReply);
  EXPECT_NE(log().find("Error reading pin from db: "), std::string::npos);
  // The same lost table is a server error for thumbnails but not found for covers and masters.
  EXPECT_EQ(fetch("/covers/2").bytes, kNotFoundReply);
  EXPECT_EQ(fetch("/masters/2").bytes, kNotFoundReply);

  drop(dir_ / "database/thumbs.db", "thumbs");
  EXPECT_EQ(fetch("/thumbs/2").bytes, kServerErrorReply);
  EXPECT_NE(log().find("Error reading thumb from store: "), std::string::npos);
  // Covers change from not found to a server error, since dropping this one table makes the cover
  // read fail as well.
  EXPECT_EQ(fetch("/covers/2").bytes, kServerErrorReply);
  EXPECT_NE(log().find("Error reading cover from store: "), std::string::npos);
  EXPECT_EQ(fetch("/avatars/k").bytes, kNotFoundReply);
}

TEST_F(FileServerRoutes, MasterFilesOnDiskAndTheirFailures) {
  const auto picture = png_bytes(test_picture(20, 20));
  // The upper-case extension must still give image/png.
  library_pin(7, "seven.PNG", picture);
  const auto seven = parse_reply(fetch("/masters/7").bytes);
  EXPECT_EQ(seven.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(*seven.field("Content-Type"), "image/png");
  EXPECT_EQ(seven.body, routes_text_of(picture));

  models::Pin missing = models::Pin::empty();
  missing.id = 8;
  missing.file_url = (dir_ / "gone.jpg").string();
  add_pin(missing);
  EXPECT_EQ(fetch("/masters/8").bytes, kNotFoundReply);
  EXPECT_NE(log().find("Failed to open file: " + missing.file_url.value() +
                       ", Error: No such file or directory (os error 2)"),
            std::string::npos);

  // On Linux a folder can be opened for reading and only the read fails. It therefore gets the
  // server error, where the absent file above, which fails at opening, is not found.
  models::Pin folder = models::Pin::empty();
  folder.id = 9;
  folder.file_url = dir_.path().string();
  add_pin(folder);
  EXPECT_EQ(fetch("/masters/9").bytes, kServerErrorReply);
  EXPECT_NE(log().find("Failed to read file: " + dir_.path().string() + ", Error: Is a directory"),
            std::string::npos);

  models::Pin unnamed = models::Pin::empty();  // a local pin that records no file
  unnamed.id = 10;
  add_pin(unnamed);
  EXPECT_EQ(fetch("/masters/10").bytes, kNotFoundReply);
}

TEST_F(FileServerRoutes, PinsWithoutStoredThumbnailsAreShownFromTheirMaster) {
  const auto picture = png_bytes(test_picture(20, 20));
  library_pin(11, "eleven.png", picture);
  const auto eleven = parse_reply(fetch("/thumbs/11").bytes);
  EXPECT_EQ(*eleven.field("Content-Type"), "image/png");
  EXPECT_EQ(eleven.body, routes_text_of(picture));  // the whole master, not scaled

  // The pin is recorded but its master is not written, so the fallback to the master finds no file
  // to open.
  library_pin(12, "twelve.jpg", std::nullopt);
  EXPECT_EQ(fetch("/thumbs/12").bytes, kNotFoundReply);
  EXPECT_NE(log().find("Failed to open file: "), std::string::npos);
}

}  // namespace
}  // namespace tuvel_library::file_server
