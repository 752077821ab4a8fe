// What the file server answers when the store has nothing: pass-through from the image host,
// master files fetched on demand, avatars; against the fake image host on 127.0.0.1.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <thread>
#include <vector>

#include "fakes/net/proxies.h"
#include "library/media/file_server/reply.h"
#include "library/media/file_server/server_fixture.h"
#include "library/media/picture_files.h"
#include "nuvolk/proxy/proxy_resolver.h"
#include "nuvolk/proxy/selection.h"

namespace tuvel_library::file_server {
namespace {

using test_support::FileServerTest;
using test_support::parse_reply;
using tuvel_test::media::png_bytes;
using tuvel_test::media::test_picture;
using tuvel_test::net::FakeHttpServer;
using tuvel_test::net::ReceivedRequest;
using tuvel_test::net::Reply;
using tuvel_test::net::ReplyStream;

using FileServerFallbacks = FileServerTest;

// Pass-through requests carry this exact text; avatars ask with a shorter one that leaves out the
// page types.
constexpr std::string_view kProxyAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8";

// Built from the whole range, so zero bytes inside a picture survive and the result can be
// compared with a reply body.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The test writes the status line, fields and framing itself, so the forwarded bytes can be
// compared one for one with what the host sent.
Reply raw(std::string bytes) {
  Reply r;
  r.raw = std::move(bytes);
  return r;
}

// The body is not checked here: tests pass an empty string or "FACE" to see what the server makes
// of a reply that only claims to be a picture.
Reply picture_reply(const std::string& body, std::string type = "image/png") {
  return Reply::text(200, body, std::move(type));
}

// Each pin leads to a path on the fake host. Key "anim" with 2 as the third argument is asked for
// at /anim_fw320, "still" with 1 at /still_/fw/480, and a cover at /cover_sq490. A route that does
// not match the path the server builds would fail the comparison of bytes.
TEST_F(FileServerFallbacks, RemoteThumbnailsPassThroughExactlyAsTheHostSentThem) {
  // Chunked: the body reaches the front end still chunked, as its head says.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nTransfer-Encoding: chunked\r\n"
      "X-Origin: fake\r\n\r\n5\r\nGIF89\r\n3\r\na..\r\n0\r\n\r\n";
  // Field names are in lower case here and capitalised in the other replies, so a server that
  // parsed the head and wrote it anew would be caught.
  const std::string sized =
      "HTTP/1.1 200 OK\r\ncontent-type: image/jpeg\r\ncontent-length: 4\r\n\r\nJPEG";
  const std::string missing =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\ngone";
  host_.route("GET", "/anim_fw320", [&](const ReceivedRequest&) { return raw(chunked); });
  host_.route("GET", "/still_/fw/480", [&](const ReceivedRequest&) { return raw(sized); });
  host_.route("GET", "/lost_/fw/480", [&](const ReceivedRequest&) { return raw(missing); });
  host_.route("GET", "/cover_sq490", [&](const ReceivedRequest&) { return raw(sized); });
  remote_pin(1, "anim", 2);
  remote_pin(2, "still", 1);
  remote_pin(3, "lost");
  remote_pin(4, "cover");
  // A file key alone gives no address to ask: both the thumbnail and the cover of this pin get the
  // fixed not-found reply without a request to the host.
  models::Pin no_key = models::Pin::empty();
  no_key.id = 5;
  no_key.remote_id = 9005;
  no_key.file_key = "k";  // no bucket
  add_pin(no_key);

  EXPECT_EQ(fetch("/thumbs/1").bytes, chunked);
  EXPECT_EQ(fetch("/thumbs/2").bytes, sized);
  EXPECT_EQ(fetch("/thumbs/3").bytes, missing);  // the host's 404, not ours
  EXPECT_EQ(fetch("/covers/4").bytes, sized);
  EXPECT_EQ(fetch("/thumbs/5").bytes, kNotFoundReply);
  EXPECT_EQ(fetch("/covers/5").bytes, kNotFoundReply);
  // Pins 1, 2 and 3 asked for a thumbnail and pin 4 for a cover, one request each. Pin 5 adds
  // none, which makes four.
  const auto asked = host_.requests();
  ASSERT_EQ(asked.size(), 4u);
  for (const ReceivedRequest& r : asked) EXPECT_EQ(*r.header("accept"), kProxyAccept) << r.path;
  // The star opens the result of the read itself; what is tested is whether it found a thumbnail.
  EXPECT_FALSE(*thumbs_->read_thumb(1));  // passed through, not stored
}

// A TLS origin behind an HTTP proxy makes the client send CONNECT first, and the proxy answers
// that with a head of its own. The front end must see only the origin's head and body, so an exact
// comparison fails if the tunnel's answer is forwarded too.
TEST_F(FileServerFallbacks, LocalPinAddressesPassThroughATunnelWithoutItsAnswer) {
  FakeHttpServer secure{{.tls = true}};
  tuvel_test::net::FakeProxy proxy(tuvel_test::net::FakeProxy::Kind::Http);
  const std::string origin =
      "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3\r\n\r\nPNG";
  secure.route("GET", "/web.png", [&](const ReceivedRequest&) { return raw(origin); });
  // The answer has the form a proxy script gives: the word PROXY, a space, then host and port. It
  // must be in place before the fetch below, or the proxy would have nothing to count.
  tuvel_nuvolk::proxy::set_proxy_resolver(
      std::make_unique<tuvel_nuvolk::proxy::ConstantProxyResolver>("PROXY " + proxy.address()));
  // Neither bucket nor key is set, so the address can only come from the pin's own file_url.
  models::Pin web = models::Pin::empty();
  web.id = 21;
  web.file_url = secure.url("/web.png");
  add_pin(web);
  EXPECT_EQ(fetch("/thumbs/21").bytes, origin);
  EXPECT_EQ(proxy.asked().size(), 1u);
  EXPECT_TRUE(proxy.asked()[0].starts_with("CONNECT ")) << proxy.asked()[0];

  // An address that is no URL cannot be asked for: logged, closed, nothing sent.
  models::Pin broken = models::Pin::empty();
  // The space in the host name is what makes the address unusable.
  broken.id = 22;
  broken.file_url = "http://bad host/x.png";
  add_pin(broken);
  const auto answer = exchange(get_line("/thumbs/22"));
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.bytes, "");
  EXPECT_NE(log().find("Error handling request: Http error: http error: "), std::string::npos);
}

// Once the host's head has been forwarded it cannot be taken back for an error reply, so closing
// early is the only signal left. The client was promised 100 bytes, gets 4 and sees the close. If
// the host fails before sending a head, the client gets no bytes.
TEST_F(FileServerFallbacks, AFailedPassThroughClosesAfterWhatWasForwarded) {
  host_.route("GET", "/cut_/fw/480", [](const ReceivedRequest&) {
    return raw("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100\r\n\r\nhalf");
  });
  // The host closes without answering, so there is no head to forward.
  host_.route("GET", "/dropped_/fw/480", [](const ReceivedRequest&) {
    Reply r;
    r.drop = true;
    return r;
  });
  remote_pin(31, "cut");
  remote_pin(32, "dropped");
  const auto cut = exchange(get_line("/thumbs/31"));
  EXPECT_TRUE(cut.closed);
  EXPECT_EQ(cut.bytes,
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100\r\n\r\nhalf");
  const auto dropped = exchange(get_line("/thumbs/32"));
  EXPECT_TRUE(dropped.closed);
  EXPECT_EQ(dropped.bytes, "");
  // curl's 18 is a transfer that ended short of its announced length, here 4 of 100 bytes; 52 is a
  // connection closed with no reply.
  EXPECT_NE(log().find("Error handling request: Http error: curl error: [18]"), std::string::npos);
  EXPECT_NE(log().find("Error handling request: Http error: curl error: [52]"), std::string::npos);
}

// Follows one master through the whole chain: host, client, disk, database row and progress
// events. The pin starts as a library pin whose file is absent, which is what sends the server to
// the host.
TEST_F(FileServerFallbacks, MissingMastersAreFetchedAnsweredSavedAndRecorded) {
  // 1.5 MiB: the head first, then a pause, so that a report with nothing received yet is made.
  std::string master = text_of(png_bytes(test_picture(40, 30)));
  // Only the tail is padding: the real PNG signature stays in front, so the body still passes as a
  // picture. 1572864 is 1.5 times 1048576, and the same number stands in the length field and in
  // the events.
  master.resize(1572864, 'z');
  host_.route("GET", "/big", [&](const ReceivedRequest&) {
    Reply r;
    // The function holds master by reference and runs when the request arrives, so master must
    // stay alive and unchanged until the fetch is over.
    r.stream = [&](ReplyStream& out) {
      out.send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1572864\r\n\r\n");
      out.wait(std::chrono::milliseconds(300));
      out.send(master);
    };
    return r;
  });
  // With no bytes given, the row names big.png but the masters folder has no such file.
  models::Pin pin = library_pin(41, "big.png", std::nullopt);
  // Gives the row the key "big", which leads to the /big route. Without it the server would have
  // no address for the absent file.
  ASSERT_TRUE(db_->update_pin(
      41, models::UpdatePin{models::PinFlags::THUMB, 9041, std::nullopt, "farm1", "bucket", "big",
                            "image/png", 40, 30, 1, std::nullopt}));
  // The copy returned by library_pin predates the update, so it is read again before the path of
  // the saved file is taken from it.
  pin = reread(41);

  // Read to the close: the master is saved after the reply and before the connection ends.
  const auto first = parse_reply(exchange(get_line("/masters/41")).bytes);
  EXPECT_EQ(first.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(*first.field("Content-Type"), "image/png");
  // Comparing inside EXPECT_TRUE makes a mismatch print the length instead of two bodies of 1.5
  // MiB.
  EXPECT_TRUE(first.body == master) << first.body.size();
  // Saved whole under its own name, nothing else left in the folder.
  const auto saved = master_file(pin);
  EXPECT_TRUE(text_of(tuvel_test::media::read_file(saved)) == master);
  // Lists the whole folder, so a temporary file left beside the master would show up as a second
  // name.
  std::vector<std::string> in_folder;
  for (const auto& e : std::filesystem::directory_iterator(saved.parent_path())) {
    in_folder.push_back(e.path().filename().string());
  }
  EXPECT_EQ(in_folder, std::vector<std::string>{"big.png"});
  const models::Pin after = reread(41);
  EXPECT_EQ(after.file_location, models::FileLocation::Library);
  // Saving adds FETCH to the status and must keep THUMB, which the update above had set.
  EXPECT_EQ(after.status, models::PinFlags::THUMB | models::PinFlags::FETCH);
  EXPECT_NE(log().find("buffer.length = 1572864, write to: " + saved.string()), std::string::npos);

  EXPECT_TRUE(
      events_->wait_for(R"(master_fetch_progress {"done":1572864,"pin_id":"41","total":1572864})"));
  // The list is taken after the final report has been seen, so the earlier one with nothing done
  // can be looked for in it.
  const auto events = events_->all();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      R"(master_fetch_progress {"done":0,"pin_id":"41","total":1572864})"),
            events.end());
  for (const std::string& e : events) EXPECT_TRUE(e.starts_with("master_fetch_progress ")) << e;

  // From the disk from now on.
  EXPECT_TRUE(parse_reply(fetch("/masters/41").bytes).body == master);
  // Still one request after two answers: the second master came from the saved file.
  EXPECT_EQ(host_.requests().size(), 1u);

  // A remote pin is fetched the same way.
  const std::string far = text_of(png_bytes(test_picture(4, 4)));
  // This pin starts out as remote instead of a library pin with an absent file, and must end up as
  // a library pin too.
  host_.route("GET", "/far", [&](const ReceivedRequest&) { return picture_reply(far); });
  remote_pin(42, "far");
  EXPECT_EQ(parse_reply(exchange(get_line("/masters/42")).bytes).body, far);
  EXPECT_EQ(reread(42).file_location, models::FileLocation::Library);
}

// Every case has its own key, route and pin, so none can be answered from a file an earlier one
// saved. The status, the type and the bytes all count: a picture sent with 404 is refused, and so
// is a page labelled as a picture.
TEST_F(FileServerFallbacks, OnlyAPictureReplyIsAnsweredAndSaved) {
  const std::string png = text_of(png_bytes(test_picture(8, 8)));
  struct Case {
    std::string key;
    Reply reply;
    bool kept;
  };
  // Only the body is set, so the server has to judge by the bytes.
  Reply unlabelled;
  unlabelled.body = png;
  Reply error_page = Reply::text(404, png, "image/png");
  const Case cases[] = {
      {"page", Reply::text(200, "<html>portal</html>", "text/html"), false},
      {"notfound", error_page, false},
      {"moved", Reply::text(302, "", "image/png"), false},
      {"empty", picture_reply(""), false},
      // What a reply calls itself does not make it a picture.
      {"labelled", Reply::text(200, "<html>portal</html>", "image/jpeg"), false},
      {"unlabelled", unlabelled, true},  // no type, but a picture's own signature
  };
  // Raised before use, so the cases get pins 51 to 56.
  std::int64_t id = 50;
  for (const Case& c : cases) {
    host_.route("GET", "/" + c.key, [r = c.reply](const ReceivedRequest&) { return r; });
    const models::Pin pin = remote_pin(++id, c.key);
    const auto fetched = exchange(get_line("/masters/" + std::to_string(id)));
    const models::Pin after = reread(id);
    if (c.kept) {
      EXPECT_EQ(parse_reply(fetched.bytes).body, png) << c.key;
      EXPECT_EQ(after.file_location, models::FileLocation::Library) << c.key;
    } else {
      // Unlike a thumbnail, a refused master is not passed through: even the host's 404 is
      // replaced by the fixed reply. The row must equal the one from before the request, and no
      // file may appear.
      EXPECT_EQ(fetched.bytes, kNotFoundReply) << c.key;
      EXPECT_EQ(after, pin) << c.key;
      EXPECT_FALSE(std::filesystem::exists(master_file(pin))) << c.key;
    }
  }
  EXPECT_NE(log().find("Not a picture: http://127.0.0.1:" + std::to_string(host_.port()) +
                       "/page answered status 200, content type text/html"),
            std::string::npos);
}

// A download that breaks off is kept apart from one that brings something other than a picture:
// here the connection closes without a byte, not with the not-found reply.
TEST_F(FileServerFallbacks, AFailedMasterDownloadAnswersNothingAndChangesNothing) {
  host_.route("GET", "/drop", [](const ReceivedRequest&) {
    Reply r;
    r.drop = true;
    return r;
  });
  const models::Pin pin = remote_pin(61, "drop");
  const auto answer = exchange(get_line("/masters/61"));
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.bytes, "");
  EXPECT_EQ(reread(61), pin);
  EXPECT_NE(log().find("Error handling request: Http error: curl error: [52]"), std::string::npos);

  // A remote pin without a key has no address, so this is a plain not-found and no failed
  // download.
  models::Pin keyless = models::Pin::empty();
  keyless.id = 62;
  keyless.file_location = models::FileLocation::Remote;
  add_pin(keyless);
  EXPECT_EQ(fetch("/masters/62").bytes, kNotFoundReply);
}

// The reply goes out before the master is saved, so a failed save costs the client nothing. The
// row must stay as it was, since a library location would point to a file that does not exist.
TEST_F(FileServerFallbacks, AMasterThatCannotBeSavedIsStillAnswered) {
  const std::string png = text_of(png_bytes(test_picture(4, 4)));
  host_.route("GET", "/kept", [&](const ReceivedRequest&) { return picture_reply(png); });
  const models::Pin pin = remote_pin(71, "kept");
  // The masters folder would have to be made inside a file.
  tuvel_test::media::write_file(dir_ / "blocker", std::vector<std::uint8_t>{1});
  // The folder is switched while the server runs, and the next save must use the new value. The
  // path names a plain file, so no folder can be made below it.
  tuvel_base::json::Object change;
  change.emplace_back("master_dir", (dir_ / "blocker").string());
  config_->prefs().merge(tuvel_base::json::Value(std::move(change)));
  EXPECT_EQ(parse_reply(exchange(get_line("/masters/71")).bytes).body, png);
  EXPECT_EQ(reread(71), pin);
}

// The master is 1572864 bytes and the limit 1048576, so the save fails partway, with part of the
// file already written.
TEST_F(FileServerFallbacks, AMasterCutShortOnDiskLeavesNoPartOfItBehind) {
  std::string master = text_of(png_bytes(test_picture(8, 8)));
  master.resize(1536 * 1024, 'z');
  host_.route("GET", "/long", [&](const ReceivedRequest&) { return picture_reply(master); });
  const models::Pin pin = remote_pin(81, "long");
  // The disk takes 1 MiB of any file and refuses the rest.
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with an error; otherwise the signal would
  // end the test program. The hard limit is lowered too, so an unprivileged process cannot raise
  // it again.
  const rlimit limit{1 << 20, 1 << 20};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto answer = parse_reply(exchange(get_line("/masters/81")).bytes);
  EXPECT_TRUE(answer.body == master) << answer.body.size();
  EXPECT_FALSE(std::filesystem::exists(master_file(pin)));
  // is_empty throws on a path that does not exist, so this also shows that the folder was made and
  // only the partial file was removed.
  EXPECT_TRUE(std::filesystem::is_empty(master_file(pin).parent_path()));
  EXPECT_EQ(reread(81), pin);
  EXPECT_NE(log().find("Failed to write to file: " + master_file(pin).string() +
                       ", reason: File too large (os error 27)"),
            std::string::npos);
}

// An avatar is looked up in the store first, then asked for under its key and /_sq140sf. Its bytes
// are not checked as a master's are: "FACE" is no picture but is stored, because its type says
// image/webp.
TEST_F(FileServerFallbacks, AvatarsAreDownloadedOnceStoredAndAnswered) {
  host_.route("GET", "/face-1/_sq140sf",
              [](const ReceivedRequest&) { return picture_reply("FACE", "image/webp"); });
  // No type is given; the server then stores and answers the avatar as image/jpeg.
  host_.route("GET", "/plain_2/_sq140sf", [](const ReceivedRequest&) {
    Reply r;
    r.body = "PLAIN";
    return r;
  });
  host_.route("GET", "/page/_sq140sf",
              [](const ReceivedRequest&) { return Reply::text(200, "<html/>", "text/html"); });
  // There is no route for this key, so its answer can only come from the store.
  ASSERT_TRUE(thumbs_->write_avatar("stored", std::vector<std::uint8_t>{'S'}, "image/gif"));

  const auto stored = parse_reply(fetch("/avatars/stored").bytes);
  EXPECT_EQ(*stored.field("Content-Type"), "image/gif");
  EXPECT_EQ(stored.body, "S");

  const auto face = parse_reply(fetch("/avatars/face-1").bytes);
  EXPECT_EQ(*face.field("Content-Type"), "image/webp");
  EXPECT_EQ(face.body, "FACE");
  // Type and bytes are stored together, so the second fetch of this key can repeat the reply
  // without asking the host.
  EXPECT_EQ(*thumbs_->read_avatar("face-1"),
            (thumbs::Blob{"image/webp", std::vector<std::uint8_t>{'F', 'A', 'C', 'E'}}));
  EXPECT_EQ(*host_.requests().back().header("accept"), "image/webp,image/apng,*/*;q=0.8");
  EXPECT_EQ(parse_reply(fetch("/avatars/face-1").bytes).body, "FACE");

  const auto plain = parse_reply(fetch("/avatars/plain_2").bytes);
  EXPECT_EQ(*plain.field("Content-Type"), "image/jpeg");
  EXPECT_EQ((*thumbs_->read_avatar("plain_2"))->content_type, "image/jpeg");

  // A reply of type text/html and a key the host has no route for end the same way, and the page
  // is not stored.
  EXPECT_EQ(fetch("/avatars/page").bytes, kNotFoundReply);
  EXPECT_EQ(fetch("/avatars/unknown").bytes, kNotFoundReply);
  EXPECT_FALSE(*thumbs_->read_avatar("page"));
  // Each key the store lacked was asked for once; a key that is no key never is.
  EXPECT_EQ(host_.requests().size(), 4u);
  // The characters of this key fail the key check, so the count of requests stays at four: face-1,
  // plain_2, page and unknown.
  EXPECT_EQ(fetch("/avatars/x@127.0.0.1:1").bytes, kNotFoundReply);
  EXPECT_EQ(host_.requests().size(), 4u);
}

}  // namespace
}  // namespace tuvel_library::file_server
