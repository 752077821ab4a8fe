// The transport against local fakes over real sockets: methods and bodies, header rules, reply
// heads, options, TLS and connection reuse.
#include "nuvolk/http_client/transport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/net/http_server.h"
#include "fakes/test_log.h"
#include "nuvolk/http_client/curl_options.h"
#include "nuvolk/http_client/local_transport.h"

namespace tuvel_nuvolk::http_client {
namespace {

using tuvel_test::net::FakeHttpServer;
using tuvel_test::net::ReceivedRequest;
using tuvel_test::net::Reply;
using tuvel_test::net::ReplyStream;

// Builds a request with an in-memory body, empty unless given. The URL has to parse: a failed
// EXPECT does not stop the function, and the result is dereferenced right after it.
http::Request request(std::string_view method, const std::string& url, std::string body = {}) {
  auto r = http::Request::make(method, url);
  EXPECT_TRUE(r) << url;
  r->body = body::Body::bytes(std::move(body));
  return std::move(*r);
}

// Gives each test its own server and transport. The log is shared by the whole process, so tests
// look only at what was written after `log_start_`.
class TransportTest : public ::testing::Test {
 protected:
  TransportTest() { tuvel_test::use_test_log(); }

  std::expected<http::Response, Error> send(http::Request r,
                                            std::optional<RequestOption> options = {}) {
    // Emptied first, so `body_` holds just what the latest request wrote, also when that request
    // failed halfway.
    body_.clear();
    MemoryWriter writer(body_);
    return execute_request(local_.get(), std::move(r), writer, std::move(options));
  }

  // The logged lines since the test began that contain `text`.
  std::vector<std::string> logged(std::string_view text) const {
    std::vector<std::string> out;
    const std::string log = tuvel_test::test_log_text().substr(log_start_);
    std::size_t at = 0;
    while (at < log.size()) {
      // For a last line without a newline `end` is npos; the length is then far too large and
      // substr clips it to the rest of the log.
      const std::size_t end = log.find('\n', at);
      std::string line = log.substr(at, end - at);
      if (line.find(text) != std::string::npos) out.push_back(line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

  FakeHttpServer server_;
  testing::LocalTransport local_;
  std::string body_;
  // Member initializers run before the constructor's body, so the test log is switched on here,
  // ahead of measuring it. The comma operator guarantees that order.
  std::size_t log_start_ = (tuvel_test::use_test_log(), tuvel_test::test_log_text().size());
};

TEST_F(TransportTest, MethodsBodiesAndLengths) {
  for (const char* m : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"}) {
    server_.route(m, "/m", [](const ReceivedRequest&) { return Reply::text(200, ""); });
  }
  // `seen_method` is what the server is expected to receive; it differs from `method` only for
  // PURGE.
  struct Case {
    std::string method;
    std::string body;
    std::string seen_method;
  };
  // PURGE stands for a method the transport does not know: it goes out as a GET. POST appears with
  // and without a body, since an empty one still has to announce its length.
  const Case cases[] = {
      {"GET", "", "GET"},         {"POST", "a=1&b=2", "POST"}, {"POST", "", "POST"},
      {"PUT", "xyz", "PUT"},      {"DELETE", "", "DELETE"},    {"PATCH", "", "PATCH"},
      {"OPTIONS", "", "OPTIONS"}, {"HEAD", "", "HEAD"},        {"PURGE", "", "GET"},
  };
  for (const Case& c : cases) {
    auto response = send(request(c.method, server_.url("/m"), c.body));
    ASSERT_TRUE(response) << c.method << ": " << response.error().text();
    const ReceivedRequest seen = server_.requests().back();
    EXPECT_EQ(seen.method, c.seen_method);
    EXPECT_EQ(seen.body, c.body) << c.method;
    // Exactly one content-length is expected for each method, "0" for an empty body even on GET
    // and HEAD. As the length is known up front, nothing is sent chunked.
    EXPECT_EQ(seen.count("content-length"), 1u) << c.method;
    EXPECT_EQ(*seen.header("content-length"), std::to_string(c.body.size())) << c.method;
    EXPECT_EQ(seen.header("transfer-encoding"), nullptr) << c.method;
    EXPECT_EQ(*seen.header("user-agent"), std::string(kUserAgent));
  }
}

TEST_F(TransportTest, AnEmptyUploadNeverReadsStandardInput) {
  server_.route("POST", "/p", [](const ReceivedRequest&) { return Reply::text(200, "ok"); });
  // libcurl's default read function reads from stdin, so an upload without a source of its own
  // would send whatever is there. Descriptor 0 is swapped for a pipe holding ten bytes, which
  // would then show up as the request body.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(0);
  ASSERT_EQ(::write(fds[1], "from-stdin", 10), 10);
  ::close(fds[1]);
  ::dup2(fds[0], 0);
  auto response = send(request("POST", server_.url("/p")));
  ::dup2(saved, 0);
  ::close(saved);
  ::close(fds[0]);
  // Checked only after descriptor 0 is back in place: a failing ASSERT leaves the function at once
  // and would otherwise leave the pipe as stdin for later tests.
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(server_.requests().back().body, "");
}

// A reused connection that the server closed without answering: libcurl sends a GET again on a
// new connection. A POST (a create) goes on a connection of its own and is never sent twice: its
// lost reply is the caller's error.
TEST_F(TransportTest, OnlyAnIdempotentRequestIsSentAgainWhenAReusedConnectionDies) {
  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    // The server keeps its requests across both rounds, so those of the earlier round are cut off
    // below.
    const std::size_t before = server_.requests().size();
    std::atomic<int> seen{0};
    server_.route(method, "/again", [&seen](const ReceivedRequest&) {
      Reply reply = Reply::text(200, "ok");
      // Only the second request the handler sees is dropped. For GET that is the one on the reused
      // connection, and the third, libcurl's repeat, is answered again.
      reply.drop = ++seen == 2;
      return reply;
    });
    const std::string body = method == "GET" ? "" : "first";
    ASSERT_TRUE(send(request(method, server_.url("/again"), body)));
    auto second = send(request(method, server_.url("/again"), method == "GET" ? "" : "a=1&b=2"));
    auto requests = server_.requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    if (method == "GET") {
      ASSERT_TRUE(second) << second.error().text();
      // The three are the first request, the dropped one on the same connection, and the repeat on
      // a new one.
      ASSERT_EQ(requests.size(), 3u);
      EXPECT_EQ(requests[1].connection, requests[0].connection);
      EXPECT_NE(requests[2].connection, requests[1].connection);
    } else {
      EXPECT_FALSE(second);
      // Two requests mean that the dropped POST was not repeated. Its connection differs from the
      // first one's, so it did not travel on a reused connection that might already have been
      // dead.
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_NE(requests[1].connection, requests[0].connection);
      EXPECT_EQ(requests[1].body, "a=1&b=2");
    }
  }
}

TEST_F(TransportTest, HeaderRules) {
  server_.route("POST", "/h", [](const ReceivedRequest&) { return Reply::text(200, ""); });
  auto r = request("POST", server_.url("/h"), "abc");
  // The transport sets the length itself, so the caller's field must not lead to a second one on
  // the wire.
  r.headers.append("Content-Length", "3");
  r.headers.append("x-twice", "first");
  r.headers.append("x-twice", "second");
  r.headers.append("x-latin", "caf\xc3\xa9");
  r.headers.append("X-Kept", "yes");
  ASSERT_TRUE(send(std::move(r)));
  const ReceivedRequest seen = server_.requests().back();
  EXPECT_EQ(seen.count("content-length"), 1u);
  EXPECT_EQ(seen.count("x-twice"), 1u);
  // Of repeated names only the first value is sent.
  EXPECT_EQ(*seen.header("x-twice"), "first");
  // The value ends in a UTF-8 "é", which is outside ASCII. Such a field is left out and the
  // request goes ahead without it.
  EXPECT_EQ(seen.header("x-latin"), nullptr);
  EXPECT_EQ(*seen.header("x-kept"), "yes");
  EXPECT_EQ(seen.body, "abc");
}

TEST_F(TransportTest, TheFinalHeadIsReturned) {
  server_.route("GET", "/interim", [](const ReceivedRequest&) {
    Reply r;
    // The raw reply carries two heads back to back. Fields gathered from the 100 head have to be
    // thrown away when the 201 head begins, or x-interim would appear in the result.
    r.raw =
        "HTTP/1.1 100 Continue\r\nx-interim: 1\r\n\r\n"
        "HTTP/1.1 201 Created\r\nx-final: yes\r\ncontent-length: 2\r\n\r\nok";
    return r;
  });
  server_.route("POST", "/expect", [](const ReceivedRequest&) {
    Reply r = Reply::text(202, "taken");
    r.headers.emplace_back("x-final", "posted");
    return r;
  });
  auto interim = send(request("GET", server_.url("/interim")));
  ASSERT_TRUE(interim) << interim.error().text();
  EXPECT_EQ(interim->status, 201);
  EXPECT_EQ(*interim->headers.get("x-final"), "yes");
  EXPECT_FALSE(interim->headers.contains("x-interim"));
  EXPECT_EQ(body_, "ok");

  auto r = request("POST", server_.url("/expect"), "data");
  // With this header libcurl may get an interim 100 before it sends the body; the caller should
  // still see only the final 202.
  r.headers.append("expect", "100-continue");
  auto expected = send(std::move(r));
  ASSERT_TRUE(expected) << expected.error().text();
  EXPECT_EQ(expected->status, 202);
  EXPECT_EQ(*expected->headers.get("x-final"), "posted");
}

TEST_F(TransportTest, ThirtyFieldsParseThirtyOneDoNot) {
  for (int fields : {29, 30}) {  // with content-length: 30 and 31 fields
    server_.route("GET", "/f" + std::to_string(fields), [fields](const ReceivedRequest&) {
      Reply r = Reply::text(200, "x");
      // Clearing removes what the helper put in, so the count is exact: 29 fields of our own plus
      // content-length make 30.
      r.headers.clear();
      for (int i = 0; i < fields; ++i) r.headers.emplace_back("x-f" + std::to_string(i), "v");
      return r;
    });
  }
  auto thirty = send(request("GET", server_.url("/f29")));
  ASSERT_TRUE(thirty) << thirty.error().text();
  EXPECT_EQ(thirty->headers.size(), 30u);
  auto thirty_one = send(request("GET", server_.url("/f30")));
  // One field too many fails the request as a whole; no shortened header list is returned.
  ASSERT_FALSE(thirty_one);
  EXPECT_EQ(thirty_one.error().text(), "http error: incomplete response head");
}

TEST_F(TransportTest, HostileHeadsEndInAnError) {
  server_.route("GET", "/endless", [](const ReceivedRequest&) {
    Reply r;
    r.stream = [](ReplyStream& out) {
      out.send("HTTP/1.1 200 OK\r\n");
      // Sends header lines until the client hangs up, which makes send return false. The client
      // has to give up by itself, as this head never ends.
      while (out.send("x-more: 0123456789abcdef\r\n")) {
      }
    };
    return r;
  });
  server_.route("GET", "/giant", [](const ReceivedRequest&) {
    Reply r;
    // A single header line of one MiB, where "/endless" uses many short ones.
    r.raw = "HTTP/1.1 200 OK\r\nx-giant: " + std::string(1 << 20, 'g') + "\r\n\r\n";
    return r;
  });
  server_.route("GET", "/status", [](const ReceivedRequest&) {
    Reply r;
    // The status is not a number, so there is nothing valid to return as the response's status.
    r.raw = "HTTP/1.1 abc OK\r\ncontent-length: 0\r\n\r\n";
    return r;
  });
  for (const char* path : {"/endless", "/giant", "/status"}) {
    // The time limit keeps the test finite. Which error ends each request is left open; it only
    // has to be one.
    auto response =
        send(request("GET", server_.url(path)), RequestOption().timeout(std::chrono::seconds(20)));
    EXPECT_FALSE(response) << path;
  }
}

TEST_F(TransportTest, OptionsOfOneRequest) {
  server_.route("GET", "/missing",
                [](const ReceivedRequest&) { return Reply::json(404, R"({"err":404})"); });
  server_.route("GET", "/big", [](const ReceivedRequest&) {
    return Reply::text(200, std::string(1 << 20, 'b'), "application/octet-stream");
  });
  // Without fail_on_error a 404 is a reply like any other.
  auto plain = send(request("GET", server_.url("/missing")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 404);
  EXPECT_EQ(body_, R"({"err":404})");

  // The same reply now becomes curl error 22, so the caller gets neither a status nor headers.
  auto failed = send(request("GET", server_.url("/missing")), RequestOption().fail_on_error(true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Curl);
  EXPECT_EQ(failed.error().curl_error()->code, CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(logged("Http request error: [22] HTTP response code said error").size(), 1u);
  // A bad status is an answer from the server, not a failed connection, so no proxy is blamed for
  // it.
  EXPECT_EQ(logged("Mark proxy").size(), 0u);

  auto with_head =
      send(request("GET", server_.url("/missing")), RequestOption().write_header(true));
  ASSERT_TRUE(with_head);
  // With write_header the writer receives the head in front of the body, in one stream, separated
  // by the usual empty line.
  EXPECT_TRUE(body_.starts_with("HTTP/1.1 404 Not Found\r\n")) << body_;
  EXPECT_TRUE(body_.ends_with("\r\n\r\n{\"err\":404}"));

  std::vector<std::pair<double, double>> reports;
  auto progressed = send(request("GET", server_.url("/big")),
                         RequestOption().progress([&](double total, double now, double, double) {
                           // libcurl calls its progress function repeatedly even when nothing has
                           // moved. The caller should see only changes, so two reports in a row
                           // must differ.
                           if (!reports.empty()) {
                             EXPECT_NE(reports.back(), std::make_pair(total, now));
                           }
                           reports.emplace_back(total, now);
                           return true;
                         }));
  ASSERT_TRUE(progressed);
  ASSERT_FALSE(reports.empty());
  // The last report has to show the finished state: 1048576 of 1048576 bytes.
  EXPECT_EQ(reports.back(), std::make_pair(double(1 << 20), double(1 << 20)));

  // Returning false stops the transfer. The callback agrees while `now` is 0 and refuses at the
  // first bytes, so the abort comes in the middle of the body.
  auto aborted =
      send(request("GET", server_.url("/big")),
           RequestOption().progress([](double, double now, double, double) { return now == 0; }));
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().curl_error()->code, CURLE_ABORTED_BY_CALLBACK);
}

TEST_F(TransportTest, AStalledTransferEndsWithoutATimeLimit) {
  server_.route("GET", "/stall", [](const ReceivedRequest&) {
    Reply r;
    r.stream = [](ReplyStream& out) {
      // Ten bytes are promised and two delivered; then the server keeps the connection open and
      // silent for 30 seconds.
      out.send("HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nab");
      out.wait(std::chrono::seconds(30));
    };
    return r;
  });
  // Shortens the fixture's default of 60 seconds. No timeout option is passed below, so only the
  // stall check can end the transfer.
  local_.stall_time = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  auto response = send(request("GET", server_.url("/stall")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().curl_error()->code, CURLE_OPERATION_TIMEDOUT);
  // Well below the server's 30 seconds of silence, which shows that the client ended it and not
  // the server closing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // What arrived before the stall was handed to the writer, so a failed request can leave partial
  // output.
  EXPECT_EQ(body_, "ab");
}

TEST_F(TransportTest, WriterAndReaderFailures) {
  server_.route("GET", "/w", [](const ReceivedRequest&) { return Reply::text(200, "data"); });
  server_.route("POST", "/r", [](const ReceivedRequest&) { return Reply::text(200, ""); });
  // A writer that fails on its first call. Its message reaches only the log, while the caller gets
  // libcurl's code for a failed write.
  struct Refusing final : Writer {
    std::expected<void, std::string> write(std::string_view) override {
      return std::unexpected(std::string("disk full"));
    }
  } refusing;
  auto written = execute_request(local_.get(), request("GET", server_.url("/w")), refusing);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().curl_error()->code, CURLE_WRITE_ERROR);
  EXPECT_EQ(logged("Error writing response data: disk full").size(), 1u);

  struct Broken final : body::Stream {
    std::expected<std::size_t, std::string> read(std::span<char>) override {
      return std::unexpected(std::string("source gone"));
    }
  };
  auto r = request("POST", server_.url("/r"));
  // The length of 10 is declared up front, but the first read fails, so the upload has to be
  // aborted instead of ending short.
  r.body = body::Body::reader(std::make_unique<Broken>(), 10);
  auto read = send(std::move(r));
  ASSERT_FALSE(read);
  // The same code as for a progress callback that says stop; the logged line is what tells the two
  // apart.
  EXPECT_EQ(read.error().curl_error()->code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(logged("Error reading http body: source gone").size(), 1u);
}

TEST_F(TransportTest, AFormIsSentAsMultipart) {
  server_.route("POST", "/pins/", [](const ReceivedRequest&) { return Reply::json(200, "{}"); });
  body::Form form;
  // The file part takes its name, content, file name and type; the second part is an ordinary
  // field.
  form.add_file("file", "JPEGDATA", "/pics/a.jpg", "image/jpeg").add("board_id", "7");
  auto r = request("GET", server_.url("/pins/"));  // a form is a POST whatever the method
  r.body = body::Body::form(std::move(form));
  ASSERT_TRUE(send(std::move(r)));
  const ReceivedRequest seen = server_.requests().back();
  EXPECT_EQ(seen.method, "POST");
  // Only the start is compared, since the boundary after it is generated for each request.
  EXPECT_TRUE(seen.header("content-type")->starts_with("multipart/form-data; boundary="));
  // The file name goes out as given, folders included, and the content follows the part's own
  // headers unchanged.
  EXPECT_NE(seen.body.find("name=\"file\"; filename=\"/pics/a.jpg\"\r\nContent-Type: image/jpeg"
                           "\r\n\r\nJPEGDATA"),
            std::string::npos)
      << seen.body;
  EXPECT_NE(seen.body.find("name=\"board_id\"\r\n\r\n7"), std::string::npos);
}

TEST_F(TransportTest, OneThreadReusesItsConnection) {
  server_.route("GET", "/a", [](const ReceivedRequest&) { return Reply::text(200, "a"); });
  // Five requests one after another, and the server counts a single connection.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send(request("GET", server_.url("/a"))));
  EXPECT_EQ(server_.connections(), 1u);
  std::thread other([&] {
    // The thread has its own body and writer, because send() would write into the fixture's
    // `body_`.
    std::string body;
    MemoryWriter writer(body);
    EXPECT_TRUE(execute_request(local_.get(), request("GET", server_.url("/a")), writer));
  });
  other.join();
  // The second connection shows that the other thread did not take over the first one's, although
  // that was idle by then.
  EXPECT_EQ(server_.connections(), 2u) << "each thread has its own handle";
}

TEST(TransportTls, VerificationIsOnUnlessSwitchedOff) {
  FakeHttpServer server({.tls = true});
  server.route("GET", "/s", [](const ReceivedRequest&) { return Reply::text(200, "secure"); });
  testing::LocalTransport local;
  std::string body;
  MemoryWriter writer(body);
  // LocalTransport leaves both checks off for the fake's self-signed certificate, so they are
  // switched on here to see it refused.
  local.switches.verify_peer = true;
  local.switches.verify_host = true;
  auto refused =
      execute_request(local.get(), *http::Request::make("GET", server.url("/s")), writer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().curl_error()->code, CURLE_PEER_FAILED_VERIFICATION);
  // The same server and certificate are accepted once the checks are off, so the earlier failure
  // came from verification alone.
  local.switches.verify_peer = false;
  local.switches.verify_host = false;
  auto taken = execute_request(local.get(), *http::Request::make("GET", server.url("/s")), writer);
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(body, "secure");
}

TEST_F(TransportTest, JsonReplies) {
  // Echoes the authorization header, so the reply proves what was sent. The header is
  // dereferenced, so this route must be asked with a token. The status is 404 on purpose: get_json
  // parses the body whatever the status.
  server_.route("GET", "/j", [](const ReceivedRequest& r) {
    return Reply::json(404, R"({"auth":")" + *r.header("authorization") + R"("})");
  });
  server_.route("GET", "/text", [](const ReceivedRequest&) { return Reply::text(200, "<html>"); });
  auto value = get_json(local_.get(), server_.url("/j"), "tok-1");
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_EQ(*value->if_object()->find("auth")->if_string(), "Bearer tok-1");
  auto no_token = get_json(local_.get(), server_.url("/text"));
  ASSERT_FALSE(no_token);
  // HTML with status 200 fails in the parser, so the error is of the Json kind and not a transport
  // error.
  EXPECT_EQ(no_token.error().kind(), Error::Kind::Json);
  // Without a token the header is left out entirely, not sent with an empty value.
  EXPECT_FALSE(server_.requests().back().header("authorization"));
  // The space makes the URL invalid, so the error comes from parsing it and the host is never
  // looked up.
  auto bad_url = get_json(local_.get(), "http://h.example/a b");
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().text(), "http error: invalid uri character");

  // execute collects the body in the response itself, whereas execute_request hands it to a
  // writer.
  auto whole = execute(local_.get(), request("GET", server_.url("/text")));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, "<html>");
}

TEST_F(TransportTest, TheTraceMasksCredentials) {
  server_.route("GET", "/t", [](const ReceivedRequest&) {
    Reply r = Reply::text(200, "reply-body-text");
    r.headers.emplace_back("set-cookie", "session=cookie-secret");
    return r;
  });
  // Switched on before the request is sent, since get() copies the switches for each call.
  local_.switches.verbose = true;
  auto r = request("GET", server_.url("/t?user_id=5&access_token=query-secret"));
  r.headers.append("authorization", "Bearer header-secret");
  r.headers.append("cookie", "c=cookie-secret-2");
  ASSERT_TRUE(send(std::move(r)));
  const std::string log = tuvel_test::test_log_text().substr(log_start_);
  EXPECT_NE(log.find("=========== CURL VERBOSE OUTPUT =============\n"), std::string::npos);
  // Only the value of access_token is hidden; user_id stays readable, so the trace is still of
  // use.
  EXPECT_NE(log.find("> GET /t?user_id=5&access_token=[masked] HTTP/1.1\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("> authorization: [masked]\n"), std::string::npos);
  EXPECT_NE(log.find("< set-cookie: [masked]\n"), std::string::npos);
  EXPECT_NE(log.find("< HTTP/1.1 200 OK\n"), std::string::npos);
  EXPECT_NE(log.find("======= END ========"), std::string::npos);
  // "cookie-secret" is also the start of "cookie-secret-2", so this one search covers the cookies
  // of both directions. The reply's body must not be traced at all, secret or not.
  for (const char* secret : {"query-secret", "header-secret", "cookie-secret", "reply-body-text"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // The summary line of the request goes through the mask as well, and it names the way taken.
  EXPECT_EQ(logged("GET: " + server_.url("/t?user_id=5&access_token=[masked]") + "; PROXY: DIRECT")
                .size(),
            1u);
}

TEST_F(TransportTest, OnlyTheWebsSchemesAreSpoken) {
  // The process id in the name keeps test runs at the same time from sharing the file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tuvel-scheme-" + std::to_string(::getpid()));
  // The file really exists and can be read, so the error below has to come from the scheme and not
  // from a missing file.
  std::ofstream(file) << "local-file-contents";
  for (const std::string& url : {"file://" + file.string(), std::string("dict://127.0.0.1:9/x")}) {
    auto response = send(request("GET", url));
    ASSERT_FALSE(response) << url;
    // Makes sure there is a curl error before it is dereferenced, as an error of another kind has
    // none.
    ASSERT_TRUE(response.error().curl_error()) << response.error().text();
    EXPECT_EQ(response.error().curl_error()->code, CURLE_UNSUPPORTED_PROTOCOL) << url;
    // Nothing from the local file got through to the writer.
    EXPECT_EQ(body_, "");
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tuvel_nuvolk::http_client
