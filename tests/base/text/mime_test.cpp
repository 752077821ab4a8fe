/*
 * Checks a table of paths against the MIME type chosen from the extension, with
 * application/octet-stream as the fallback.
 */
#include "base/text/mime.h"

#include <gtest/gtest.h>

namespace tuvel_base {
namespace {

TEST(MimeType, ByTheLastExtensionInAnyCase) {
  // Only the text after the last dot of the file name counts: "archive.png.zip" is not a PNG, and
  // the dot in "dir.png/file" belongs to the folder.
  const std::pair<const char*, const char*> cases[] = {
      {"/m/2020/01/02/20200102-030405/cat.jpg", "image/jpeg"},
      {"cat.JPEG", "image/jpeg"},
      {"a.b.png", "image/png"},
      {"anim.gif", "image/gif"},
      {"x.webp", "image/webp"},
      {"x.TiF", "image/tiff"},
      {"clip.mp4", "video/mp4"},
      {"archive.png.zip", "application/octet-stream"},
      {"no_extension", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace tuvel_base
