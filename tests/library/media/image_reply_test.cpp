/*
 * Runs a table of replies through is_image_reply, which must keep one only when the status is 2xx,
 * the body is not empty, and either its bytes are a picture or its label names an image type.
 */
#include "library/media/image_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/media/picture_files.h"

namespace tuvel_library::media {
namespace {

TEST(ImageReply, Only2xxWithPictureBytesOrAnImageLabel) {
  const std::vector<std::uint8_t> png =
      tuvel_test::media::png_bytes(tuvel_test::media::test_picture(8, 8));
  const std::string page = "<html><body>temporarily unavailable</body></html>";
  const std::vector<std::uint8_t> html(page.begin(), page.end());
  struct Case {
    int status;
    std::optional<std::string_view> type;
    // Borrowed from the vectors above, which must outlive the table.
    const std::vector<std::uint8_t>* body;
    bool keep;
  };
  const std::vector<std::uint8_t> empty;
  // A bare "image/" has no subtype, so it does not vouch for the html; 302, 404 and 500 drop even
  // real PNG bytes.
  const Case cases[] = {
      {200, "image/png", &png, true},
      {206, std::nullopt, &png, true},
      {200, "application/octet-stream", &png, true},  // mislabelled, but a picture
      {200, "Image/JPEG", &html, true},               // labelled a picture: taken at its word
      {200, "text/html", &html, false},
      {200, std::nullopt, &html, false},
      {200, "image/", &html, false},
      {200, "image/png", &empty, false},
      {404, "image/png", &png, false},
      {302, "image/png", &png, false},
      {500, std::nullopt, &png, false},
  };
  for (const Case& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so the message identifies the row.
    EXPECT_EQ(is_image_reply(c.status, c.type, *c.body), c.keep)
        << c.status << " " << c.type.value_or("(none)") << " " << c.body->size();
  }
}

}  // namespace
}  // namespace tuvel_library::media
