// The ICO container, read here: its largest picture, which is PNG or a bottom-up device-
// independent bitmap with an AND mask (no file header, height doubled).

#include <cstring>
#include <string>

#include "library/media/img/decoders.h"
#include "library/media/img/limits.h"

namespace tuvel_library::img {

namespace {

std::uint32_t ico_le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t ico_le32(const std::uint8_t* p) {
  // The top byte is widened to unsigned first, because 0x80 or more shifted by 24 would reach the
  // sign bit of an `int`.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

std::unexpected<ImageError> ico_fail(std::string message) {
  return std::unexpected(ImageError::decoding(ImgFormat::Ico, std::move(message)));
}

// Works out where palette, colour rows and mask lie, checks them against the data's length, then
// fills the picture from the bottom row up. The mask comes last because it depends on whether any
// alpha was seen.
std::expected<Image, ImageError> decode_dib(Bytes dib) {
  if (dib.size() < 40) return ico_fail("the bitmap header is cut short");
  const std::uint32_t header = ico_le32(dib.data());
  const auto width = static_cast<std::int32_t>(ico_le32(dib.data() + 4));
  const auto height2 = static_cast<std::int32_t>(ico_le32(dib.data() + 8));
  const std::uint32_t bpp = ico_le16(dib.data() + 14);
  const std::uint32_t compression = ico_le32(dib.data() + 16);
  const std::uint32_t used = ico_le32(dib.data() + 32);
  // The header may be longer than 40 bytes; its stated size is where the palette starts, so it
  // must lie inside the data.
  if (header < 40 || header > dib.size()) return ico_fail("bad bitmap header size");
  if (compression != 0) return ico_fail("compressed icon bitmaps are not supported");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) {
    return ico_fail("unsupported bits per pixel");
  }
  if (width <= 0 || height2 <= 0) return ico_fail("bad bitmap size");
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  // The stored height counts colour rows and mask rows together: 64 means a picture 32 high.
  const std::uint64_t h = static_cast<std::uint64_t>(height2) / 2;
  if (auto ok = check_declared_size(ImgFormat::Bmp, w, h, dib.size()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // A zero count means a full palette, 16 entries at 4 bits. At 24 and 32 bits no palette is
  // assumed, whatever the field says.
  const std::uint64_t colours = bpp <= 8 ? (used ? used : (1u << bpp)) : 0;
  if (colours > 256) return ico_fail("too many palette entries");
  const std::uint64_t palette_at = header;
  const std::uint64_t pixels_at = palette_at + colours * 4;
  // Rows are padded to four bytes: 10 pixels at 24 bits need 30 bytes and take 32.
  const std::uint64_t stride = ((w * bpp + 31) / 32) * 4;
  const std::uint64_t mask_at = pixels_at + stride * h;
  const std::uint64_t mask_stride = ((w + 31) / 32) * 4;
  // Only 32-bit pictures may lack the mask, as their pixels have an alpha byte.
  const bool has_mask = mask_at + mask_stride * h <= dib.size();
  if (mask_at > dib.size()) return ico_fail("the data ends before the picture is complete");
  if (bpp != 32 && !has_mask) return ico_fail("the data ends before the picture is complete");

  Image image = Image::blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 4);
  const std::uint8_t* palette = dib.data() + palette_at;
  // Tells 32-bit pixels with real alpha from those whose fourth byte is zero throughout; the
  // latter take their transparency from the mask.
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* row = dib.data() + pixels_at + (h - 1 - y) * stride;
    std::uint8_t* d = image.pixels.data() + y * image.row_bytes();
    for (std::uint64_t x = 0; x < w; ++x, d += 4) {
      if (bpp >= 24) {
        const std::uint8_t* p = row + x * (bpp / 8);
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
        d[3] = bpp == 32 ? p[3] : 255;
        any_alpha = any_alpha || (bpp == 32 && p[3] != 0);
        continue;
      }
      const std::uint64_t bit = x * bpp;
      // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12, so byte 1
      // is shifted by 8 - 4 - 4 = 0 and its low half is the index.
      const unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
      // A palette may be shorter than the bit depth allows, so the index is checked before the
      // lookup.
      if (index >= colours) return ico_fail("a pixel names a colour the palette lacks");
      const std::uint8_t* c = palette + index * 4;
      d[0] = c[2];
      d[1] = c[1];
      d[2] = c[0];
      d[3] = 255;
    }
  }
  // The AND mask marks transparency, unless 32-bit pixels carry their own alpha.
  if (has_mask && !(bpp == 32 && any_alpha)) {
    for (std::uint64_t y = 0; y < h; ++y) {
      const std::uint8_t* row = dib.data() + mask_at + (h - 1 - y) * mask_stride;
      std::uint8_t* d = image.pixels.data() + y * image.row_bytes();
      for (std::uint64_t x = 0; x < w; ++x, d += 4) {
        // A set mask bit hides the pixel and a clear one makes it opaque, replacing the alpha
        // written above.
        d[3] = ((row[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
      }
    }
  }
  return image;
}

}  // namespace

// The directory only serves to choose an entry; the picture's size comes from the chosen data
// itself, in `decode_png` or `decode_dib`.
std::expected<Image, ImageError> decode_ico(Bytes data) {
  if (data.size() < 6 || ico_le16(data.data()) != 0 ||
      (ico_le16(data.data() + 2) != 1 && ico_le16(data.data() + 2) != 2)) {
    return ico_fail("not an icon file");
  }
  const std::uint32_t count = ico_le16(data.data() + 4);
  if (count == 0) return ico_fail("the icon file holds no picture");
  if (6 + std::uint64_t{count} * 16 > data.size()) return ico_fail("the directory is cut short");
  // The largest picture, the deepest of equal ones.
  std::uint64_t best_area = 0;
  std::uint32_t best_bpp = 0;
  Bytes best;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = data.data() + 6 + i * 16;
    // One byte cannot hold 256, so zero stands for it.
    const std::uint64_t w = e[0] ? e[0] : 256;
    const std::uint64_t h = e[1] ? e[1] : 256;
    const std::uint32_t bpp = ico_le16(e + 6);
    const std::uint64_t size = ico_le32(e + 8);
    const std::uint64_t offset = ico_le32(e + 12);
    // Every entry is checked, so one bad entry fails the file even if it would not be chosen. The
    // sum of two 32-bit values cannot wrap in 64 bits.
    if (size == 0 || offset + size > data.size()) return ico_fail("a picture lies outside the file");
    // The area is at least 1, so the first entry is taken and `best` is not left empty. Of entries
    // equal in area and depth, the earlier stays.
    if (w * h > best_area || (w * h == best_area && bpp > best_bpp)) {
      best_area = w * h;
      best_bpp = bpp;
      best = data.subspan(offset, size);
    }
  }
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (best.size() >= sizeof kPng && std::memcmp(best.data(), kPng, sizeof kPng) == 0) {
    return decode_png(best);
  }
  return decode_dib(best);
}

}  // namespace tuvel_library::img
