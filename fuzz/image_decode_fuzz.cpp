// Every picture decoder on arbitrary bytes. The first byte picks the path: the decoder the
// signature names, one decoder forced (whatever the bytes say; with or without counting an
// animation's frames), a JPEG shrunk while decoding, or libwebp's decoding and cutting. No input
// may crash, hang or read outside its bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "library/media/img/decoders.h"
#include "library/media/img/util.h"
#include "library/media/img/webp.h"

namespace img = tuvel_library::img;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  constexpr int kFormats = 10;
  const int pick = mode % 16;
  if (pick < kFormats) {
    // A set fifth bit asks for an animation's frames to be counted as well.
    const img::DecodeOptions options{.count_frames = (mode & 0x10) != 0};
    (void)img::decode(bytes, static_cast<img::ImgFormat>(pick), options);
  } else if (pick == 10) {
    (void)img::util::decode_bytes(bytes);
  } else if (pick == 11) {
    (void)img::decode(bytes, img::ImgFormat::Jpeg, {.shrink_width = 1u + (mode >> 4) * 16u});
  } else if (pick == 12) {
    (void)img::webp::crop(bytes, (mode >> 4) & 1 ? img::webp::CropRule::TopRows
                                                 : img::webp::CropRule::CentredSquare);
  } else {
    (void)img::webp::decode_webp(bytes);
  }
  return 0;
}
