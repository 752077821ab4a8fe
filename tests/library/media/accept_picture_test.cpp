// The one rule every downloaded picture is kept by (masters, imports, exports, the file server's
// masters fetched on demand).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/media/masters/image_download.h"
#include "library/media/picture_files.h"
#include "nuvolk/http_client/error.h"

namespace tuvel_library::media {
namespace {

using tuvel_nuvolk::http_client::Error;

// Runs a table of replies through accept_picture and checks that a 2xx status together with real
// PNG or JPEG bytes is accepted, while a web page, an empty body or another status is refused with
// the exact error expected for it.
TEST(AcceptPicture, Only2xxWithAPicturesSignatureWhateverTheReplyCallsItself) {
  const std::vector<std::uint8_t> png =
      tuvel_test::media::png_bytes(tuvel_test::media::test_picture(8, 8));
  const std::vector<std::uint8_t> jpeg =
      tuvel_test::media::jpeg_bytes(tuvel_test::media::test_picture(8, 8));
  const std::string page = "<html><body>temporarily unavailable</body></html>";
  const std::vector<std::uint8_t> html(page.begin(), page.end());
  const std::vector<std::uint8_t> empty;
  struct Case {
    int status;
    const std::vector<std::uint8_t>* body;
    // No value means the reply must be accepted; otherwise this is the error that must turn up as
    // the cause.
    std::optional<Error> refusal;
  };
  // The 500 with an empty body expects the status error, not non_image, so the status is judged
  // before the bytes.
  const Case cases[] = {
      {200, &png, std::nullopt},
      {206, &jpeg, std::nullopt},
      // However it is labelled, a page is no picture.
      {200, &html, Error::non_image()},
      {200, &empty, Error::non_image()},
      {404, &png, Error::http("unexpected status 404")},
      {302, &png, Error::http("unexpected status 302")},
      {500, &empty, Error::http("unexpected status 500")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.body->size());
    auto accepted = accept_picture(c.status, *c.body);
    if (!c.refusal) {
      EXPECT_TRUE(accepted.has_value()) << accepted.error().text();
      continue;
    }
    ASSERT_FALSE(accepted.has_value());
    EXPECT_EQ(accepted.error().kind(), error::Kind::Http);
    // The outer error gives just the kind Http; the precise reason lies in its cause, checked for
    // null before it is compared.
    const Error* cause = accepted.error().cause<Error>();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(*cause, *c.refusal);
  }
}

}  // namespace
}  // namespace tuvel_library::media
