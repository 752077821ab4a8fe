#include "library/media/img/header_size.h"

#include <webp/decode.h>

#include <algorithm>
#include <string_view>

#include "library/media/img/limits.h"
#include "library/media/img/png_info.h"
#include "library/media/img/stb_decoders.h"

namespace tuvel_library::img {

namespace {

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t{p[1]} << 8 | p[0]; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p + 2) << 16 | le16(p); }

// The size, when the decoder's own check of a declared size lets it through.
std::optional<Size> checked(ImgFormat format, std::uint64_t w, std::uint64_t h,
                            std::uint64_t file_size) {
  if (!check_declared_size(format, w, h, file_size)) return std::nullopt;
  return Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// The size stands for the whole decode only when the stream goes on past its headers: a scan
// begins after the frame header, and a file held whole ends with its end marker. A file cut
// short (a broken download) is left to the whole decode, which refuses it.
bool scan_follows(Bytes d, std::size_t at) {
  for (;;) {
    if (at + 4 > d.size() || d[at] != 0xFF) return false;
    while (at < d.size() && d[at] == 0xFF) ++at;
    if (at + 3 > d.size()) return false;
    const std::uint8_t marker = d[at++];
    if (marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) return false;
    const std::uint32_t length = be16(d.data() + at);
    if (length < 2 || at + length > d.size()) return false;
    if (marker == 0xDA) return true;
    at += length;
  }
}

// True when `d` is only the start of the file, or the whole file and it ends with `trailer`.
bool ends_whole(Bytes d, std::uint64_t file_size, std::string_view trailer) {
  if (d.size() < file_size) return true;
  return d.size() >= trailer.size() &&
         std::equal(trailer.begin(), trailer.end(), d.end() - trailer.size(),
                    [](char t, std::uint8_t b) { return static_cast<std::uint8_t>(t) == b; });
}

constexpr std::string_view kJpegEnd{"\xFF\xD9", 2};
constexpr std::string_view kPngEnd{"\0\0\0\0IEND\xAE\x42\x60\x82", 12};
constexpr std::string_view kGifEnd{"\x3B", 1};

// The markers up to the first frame header, each skipped by its length. libjpeg reads the same
// way and takes its size from that frame header; it puts up with stray bytes between segments,
// which end this reading instead. Only the kinds the decoder takes give a size: baseline,
// extended and progressive frames, Huffman or arithmetic coded, of 8-bit samples with 1, 3 or 4
// components.
std::optional<Size> jpeg_size(Bytes d, std::uint64_t file_size) {
  constexpr std::uint32_t kMaxDimension = 65500;  // libjpeg's limit
  constexpr std::uint32_t kMaxSampling = 4;
  if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  for (;;) {
    if (at >= d.size() || d[at] != 0xFF) return std::nullopt;
    while (at < d.size() && d[at] == 0xFF) ++at;  // fill bytes
    if (at >= d.size()) return std::nullopt;
    const std::uint8_t marker = d[at++];
    const bool standalone = marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
    if (standalone || marker == 0xDA) return std::nullopt;  // no frame before the scan
    if (at + 2 > d.size()) return std::nullopt;
    const std::uint32_t length = be16(d.data() + at);
    if (length < 2 || at + length > d.size()) return std::nullopt;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      const bool taken = marker <= 0xC2 || marker == 0xC9 || marker == 0xCA;
      if (!taken || length < 8) return std::nullopt;
      const std::uint8_t* f = d.data() + at + 2;
      const std::uint32_t precision = f[0];
      const std::uint32_t h = be16(f + 1);
      const std::uint32_t w = be16(f + 3);
      const std::uint32_t components = f[5];
      if (precision != 8 || (components != 1 && components != 3 && components != 4) ||
          length != 8 + 3 * components) {
        return std::nullopt;
      }
      for (std::uint32_t c = 0; c < components; ++c) {
        const std::uint32_t sampling = f[6 + 3 * c + 1];
        const std::uint32_t hs = sampling >> 4, vs = sampling & 15;
        if (hs < 1 || hs > kMaxSampling || vs < 1 || vs > kMaxSampling) return std::nullopt;
      }
      if (w > kMaxDimension || h > kMaxDimension) return std::nullopt;
      if (!scan_follows(d, at + length) || !ends_whole(d, file_size, kJpegEnd)) return std::nullopt;
      return checked(ImgFormat::Jpeg, w, h, file_size);
    }
    at += length;
  }
}

std::optional<Size> png_size(Bytes d, std::uint64_t file_size) {
  auto info = read_png_info(d, nullptr);
  if (!info || !ends_whole(d, file_size, kPngEnd)) return std::nullopt;
  return checked(ImgFormat::Png, info->width, info->height, file_size);
}

// The records up to the first frame, as giflib reads them: the screen and its colour table, then
// extensions (each a list of sized blocks) until an image descriptor.
std::optional<Size> gif_size(Bytes d, std::uint64_t file_size) {
  if (d.size() < 13 || d[0] != 'G' || d[1] != 'I' || d[2] != 'F') return std::nullopt;
  const std::uint32_t screen_w = le16(d.data() + 6);
  const std::uint32_t screen_h = le16(d.data() + 8);
  const auto table_bytes = [](std::uint8_t flags) -> std::size_t {
    return (flags & 0x80) ? std::size_t{3} << ((flags & 7) + 1) : 0;
  };
  const bool global_map = (d[10] & 0x80) != 0;
  std::size_t at = 13 + table_bytes(d[10]);
  for (;;) {
    if (at >= d.size()) return std::nullopt;
    const std::uint8_t record = d[at++];
    if (record == 0x21) {
      if (at >= d.size()) return std::nullopt;
      ++at;  // the extension's code
      for (;;) {
        if (at >= d.size()) return std::nullopt;
        const std::size_t block = d[at++];
        if (block == 0) break;
        at += block;
      }
      continue;
    }
    if (record != 0x2C || at + 9 > d.size()) return std::nullopt;
    const std::uint8_t* desc = d.data() + at;
    const std::uint64_t left = le16(desc), top = le16(desc + 2);
    const std::uint64_t w = le16(desc + 4), h = le16(desc + 6);
    const bool local_map = (desc[8] & 0x80) != 0;
    // The decoder needs a colour map and pixels, and reads the local map whole.
    if ((!local_map && !global_map) || w == 0 || h == 0) return std::nullopt;
    if (at + 9 + table_bytes(desc[8]) > d.size()) return std::nullopt;
    if (!ends_whole(d, file_size, kGifEnd)) return std::nullopt;
    return checked(ImgFormat::Gif, std::max<std::uint64_t>(screen_w, left + w),
                   std::max<std::uint64_t>(screen_h, top + h), file_size);
  }
}

// libwebp's own reading of the headers, which the decoder starts with. An animation is not
// decoded; and the decoder wants the whole RIFF chunk in the file, where a reading of the headers
// does not.
std::optional<Size> webp_size(Bytes d, std::uint64_t file_size) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(d.data(), d.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.has_animation) return std::nullopt;
  if (d.size() >= 8 && d[0] == 'R' && d[1] == 'I' && d[2] == 'F' && d[3] == 'F' &&
      std::uint64_t{le32(d.data() + 4)} + 8 > file_size) {
    return std::nullopt;
  }
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  return checked(ImgFormat::WebP, static_cast<std::uint64_t>(features.width),
                 static_cast<std::uint64_t>(features.height), file_size);
}

// The single-file decoder's header reading, with the decoder's own check after it.
std::optional<Size> bmp_size(Bytes d, std::uint64_t file_size) {
  int w = 0, h = 0;
  if (!tuvel_stb_info(TUVEL_STB_BMP, d.data(), d.size(), &w, &h)) return std::nullopt;
  if (w <= 0 || h <= 0) return std::nullopt;
  return checked(ImgFormat::Bmp, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
                 file_size);
}

}  // namespace

std::optional<Size> header_size(Bytes head, std::uint64_t file_size, ImgFormat format) {
  if (head.size() > file_size) return std::nullopt;
  switch (format) {
    case ImgFormat::Jpeg:
      return jpeg_size(head, file_size);
    case ImgFormat::Png:
      return png_size(head, file_size);
    case ImgFormat::Gif:
      return gif_size(head, file_size);
    case ImgFormat::WebP:
      return webp_size(head, file_size);
    case ImgFormat::Tiff:
      return tiff_header_size(head, file_size);
    case ImgFormat::Bmp:
      return bmp_size(head, file_size);
    case ImgFormat::Pnm:
    case ImgFormat::Tga:
    case ImgFormat::Ico:
    case ImgFormat::Hdr:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tuvel_library::img
