/*
 * Fetches files and images from a fake HTTP server and checks what ends up on disk, in memory or
 * in the error. The fixture registers the routes before a test body runs; each test then downloads
 * by URL and looks at the stored file, the returned image, or the headers the server recorded.
 * Server and temporary directory belong to the fixture object, so each test starts with its own.
 */
#include "nuvolk/http_client/download.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/child_process.h"
#include "fakes/net/http_server.h"
#include "fakes/net/socket.h"

namespace tuvel_nuvolk::http_client {
namespace {

using tuvel_test::net::FakeHttpServer;
using tuvel_test::net::ReceivedRequest;
using tuvel_test::net::Reply;

struct DownloadTest : ::testing::Test {
  DownloadTest() {
    server.route("GET", "/page", [](const ReceivedRequest&) { return Reply::text(200, "new"); });
    // The path doubles as the content type: "/Image/png" is served as "Image/png", capital
    // included.
    for (const char* type : {"image/png", "Image/png", "text/html"}) {
      server.route("GET", std::string("/") + type, [type](const ReceivedRequest&) {
        return Reply::text(200, "bytes", type);
      });
    }
    server.route("GET", "/untyped", [](const ReceivedRequest&) {
      Reply r;
      r.body = "raw";
      return r;
    });
  }
  FakeHttpServer server;
  tuvel_test::TempDir dir;
};

TEST_F(DownloadTest, FilesHoldExactlyTheBody) {
  // Neither "a" nor "b" exists yet, so the download has to create the parent folders.
  const auto target = dir / "a" / "b" / "file.bin";
  ASSERT_TRUE(download_file(server.url("/missing"), target));  // a 404 page is stored too
  EXPECT_EQ(tuvel_test::read_file(target), "not found");
  { std::ofstream(target) << "an older and much longer file"; }
  // The target now holds a longer text, so without truncation its tail would follow "new".
  ASSERT_TRUE(download_file(server.url("/page"), target));
  EXPECT_EQ(tuvel_test::read_file(target), "new");

  const auto lost = dir / "lost.bin";
  auto failed = download_file(
      "http://127.0.0.1:" + std::to_string(tuvel_test::net::closed_port()) + "/x", lost);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Curl);
  EXPECT_FALSE(std::filesystem::exists(lost));

  EXPECT_EQ(download_file("not a url", dir / "x").error().kind(), Error::Kind::Http);
  // The temporary stream closes at the end of this statement, so the file exists before the
  // download tries to use it as a folder.
  std::ofstream(dir / "plain") << "a file where a folder should be";
  EXPECT_EQ(download_file(server.url("/page"), dir / "plain" / "x").error().kind(),
            Error::Kind::Io);
}

TEST_F(DownloadTest, ImagesOnly) {
  auto png = download_image(server.url("/image/png"), true);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->content_type, "image/png");
  EXPECT_EQ(png->bytes, "bytes");
  EXPECT_EQ(*server.requests().back().header("accept"), "image/webp,image/apng,*/*;q=0.8");
  ASSERT_TRUE(download_image(server.url("/untyped"), false));
  // A reply without a content type is accepted, and the missing type is passed on as nullopt.
  EXPECT_EQ(download_image(server.url("/untyped"), false)->content_type, std::nullopt);
  EXPECT_EQ(*server.requests().back().header("accept"), "*/*");  // libcurl's own
  // The type is compared with case: "Image/png" is refused where "image/png" passed.
  EXPECT_EQ(download_image(server.url("/Image/png"), false).error().text(),
            "It is not and image");
  EXPECT_EQ(download_image(server.url("/text/html"), false).error().kind(),
            Error::Kind::NonImage);
  // Unlike download_file, which stores a 404 page, an image download turns the status into an
  // error.
  EXPECT_EQ(download_image(server.url("/missing"), false).error().curl_error()->code,
            CURLE_HTTP_RETURNED_ERROR);
}

}  // namespace
}  // namespace tuvel_nuvolk::http_client
