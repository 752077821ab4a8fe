/*
 * Runs a table of paths through mime_from_path, which picks a type by the file name's ending and
 * otherwise returns application/octet-stream.
 */
#include "nuvolk/http/mime_guess.h"

#include <gtest/gtest.h>

namespace tuvel_nuvolk::http {
namespace {

// Only the last dot after the last slash counts: archive.png.zip is judged by zip, and
// dir.png/file has no extension.
TEST(MimeGuess, ByTheLastExtensionInAnyCase) {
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
      {".jpg", "application/octet-stream"},  // a hidden file's name, not an extension
      {"trailing.", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_from_path(path), type) << path;
}

}  // namespace
}  // namespace tuvel_nuvolk::http
