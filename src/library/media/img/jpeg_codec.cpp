// JPEG through libjpeg-turbo. libjpeg reports errors by longjmp; every libjpeg call sits in a
// stage function whose own locals are trivial, so the jump never skips a destructor.

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/media/img/decoders.h"
#include "library/media/img/encoders.h"
#include "library/media/img/limits.h"

namespace tuvel_library::img {

namespace {

// Progressive files can hold any number of scans; past this many a file is taken as hostile
// rather than decoded for minutes.
constexpr int kMaxScans = 1000;
// Coefficient buffers of progressive files live in memory (no backing store).
constexpr long kMaxMemory = static_cast<long>(kMaxDecodeBytes);

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool hit_marker;  // the entropy decoder needed bits that the data did not have
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) {
    reinterpret_cast<ErrorManager*>(cinfo->err)->hit_marker = true;
  }
}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    std::longjmp(err->jump, 1);
  }
}

// libjpeg's error manager with our exits; the caller sets the jump target next.
jpeg_error_mgr* install_errors(ErrorManager& err) {
  jpeg_error_mgr* mgr = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  return mgr;
}

// A source over the bytes in memory that notes when a read went past their end.
struct JpegSource {
  jpeg_source_mgr pub;
  bool exhausted;
};

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  src->exhausted = true;
  src->pub.next_input_byte = kFakeEoi;
  src->pub.bytes_in_buffer = 2;
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  if (count <= 0) return;
  if (static_cast<unsigned long>(count) > src->pub.bytes_in_buffer) {
    fill_input_buffer(cinfo);
    return;
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void term_source(j_decompress_ptr) {}

struct JpegReader {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  JpegSource src{};
  jpeg_progress_mgr progress{};
  bool created = false;

  JpegReader() = default;
  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
};

bool read_header(JpegReader& r, Bytes data) {
  r.cinfo.err = install_errors(r.err);
  if (setjmp(r.err.jump)) return false;
  r.created = true;
  jpeg_create_decompress(&r.cinfo);
  r.cinfo.mem->max_memory_to_use = kMaxMemory;
  r.progress.progress_monitor = on_progress;
  r.cinfo.progress = &r.progress;
  r.src.pub.init_source = init_source;
  r.src.pub.fill_input_buffer = fill_input_buffer;
  r.src.pub.skip_input_data = skip_input_data;
  r.src.pub.resync_to_restart = jpeg_resync_to_restart;
  r.src.pub.term_source = term_source;
  r.src.pub.next_input_byte = data.data();
  r.src.pub.bytes_in_buffer = data.size();
  r.cinfo.src = &r.src.pub;
  jpeg_read_header(&r.cinfo, TRUE);
  return true;
}

bool prepare(JpegReader& r, unsigned scale_num) {
  if (setjmp(r.err.jump)) return false;
  r.cinfo.scale_num = scale_num;
  r.cinfo.scale_denom = 8;
  switch (r.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      r.cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      r.cinfo.out_color_space = JCS_CMYK;
      break;
    default:
      r.cinfo.out_color_space = JCS_RGB;
      break;
  }
  jpeg_calc_output_dimensions(&r.cinfo);
  return true;
}

bool read_pixels(JpegReader& r, std::uint8_t* out, std::size_t row_bytes) {
  if (setjmp(r.err.jump)) return false;
  jpeg_start_decompress(&r.cinfo);
  while (r.cinfo.output_scanline < r.cinfo.output_height) {
    JSAMPROW row = out + std::size_t{r.cinfo.output_scanline} * row_bytes;
    if (jpeg_read_scanlines(&r.cinfo, &row, 1) != 1) return false;
  }
  return true;
}

// The smallest of libjpeg's scales M/8 at which the picture stays at least twice `width` wide
// and twice as high as it would be at that width. The margin keeps the box sampling that
// follows close to box sampling of the whole picture: its boxes then differ from the exact ones
// by at most one source column or row, where a smaller margin lets them differ by a whole
// DCT-scaled pixel.
unsigned choose_scale(std::uint32_t w, std::uint32_t h, std::uint32_t width) {
  if (width == 0 || w <= width) return 8;
  const std::uint64_t target_h = std::uint64_t{h} * width / w;
  for (unsigned m = 1; m < 8; ++m) {
    const std::uint64_t sw = (std::uint64_t{w} * m + 7) / 8;
    const std::uint64_t sh = (std::uint64_t{h} * m + 7) / 8;
    if (sw >= 2 * std::uint64_t{width} && sh >= 2 * target_h) return m;
  }
  return 8;
}

// Adobe's files store CMYK inverted; others store it plainly.
void cmyk_to_rgb(Image& image, bool inverted) {
  const std::size_t n = std::size_t{image.width} * image.height;
  std::vector<std::uint8_t> rgb(n * 3);
  const std::uint8_t* s = image.pixels.data();
  for (std::size_t i = 0; i < n; ++i, s += 4) {
    unsigned c = s[0], m = s[1], y = s[2], k = s[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgb[i * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
    rgb[i * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    rgb[i * 3 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
  image.pixels = std::move(rgb);
  image.channels = 3;
}

ImageError failure(const JpegReader& r) {
  return ImageError::decoding(ImgFormat::Jpeg, r.err.message);
}

}  // namespace

std::expected<Decoded, ImageError> decode_jpeg(Bytes data, const DecodeOptions& options) {
  JpegReader r;
  if (!read_header(r, data)) return std::unexpected(failure(r));
  const std::uint32_t w = r.cinfo.image_width;
  const std::uint32_t h = r.cinfo.image_height;
  if (auto ok = check_declared_size(ImgFormat::Jpeg, w, h, data.size()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (!prepare(r, choose_scale(w, h, options.shrink_width))) return std::unexpected(failure(r));
  const int components = r.cinfo.out_color_components;
  if (components != 1 && components != 3 && components != 4) {
    return std::unexpected(ImageError::decoding(ImgFormat::Jpeg, "unsupported colour space"));
  }
  // The picture at the scale it is decoded at, and for CMYK the RGB picture made of it.
  const std::uint64_t bytes_per_pixel = components == 4 ? 4 + 3 : components;
  if (auto ok = check_decode_memory(r.cinfo.output_width, r.cinfo.output_height, bytes_per_pixel);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  Image image = Image::blank(r.cinfo.output_width, r.cinfo.output_height,
                             static_cast<std::uint8_t>(components));
  if (!read_pixels(r, image.pixels.data(), image.row_bytes())) return std::unexpected(failure(r));
  if (r.err.hit_marker && r.src.exhausted) {
    return std::unexpected(
        ImageError::decoding(ImgFormat::Jpeg, "the data ends before the picture is complete"));
  }
  if (components == 4) cmyk_to_rgb(image, r.cinfo.saw_Adobe_marker);
  return Decoded{std::move(image), w, h};
}

namespace {

struct Writer {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  bool created = false;

  Writer() = default;
  ~Writer() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(out);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
};

bool compress(Writer& w, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
              int components, int quality) {
  w.cinfo.err = install_errors(w.err);
  if (setjmp(w.err.jump)) return false;
  w.created = true;
  jpeg_create_compress(&w.cinfo);
  jpeg_mem_dest(&w.cinfo, &w.out, &w.size);
  w.cinfo.image_width = width;
  w.cinfo.image_height = height;
  w.cinfo.input_components = components;
  w.cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&w.cinfo);
  jpeg_set_quality(&w.cinfo, quality, TRUE);
  jpeg_start_compress(&w.cinfo, TRUE);
  const std::size_t row_bytes = std::size_t{width} * components;
  while (w.cinfo.next_scanline < w.cinfo.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(pixels) + w.cinfo.next_scanline * row_bytes;
    jpeg_write_scanlines(&w.cinfo, &row, 1);
  }
  jpeg_finish_compress(&w.cinfo);
  return true;
}

// Alpha over white: JPEG keeps colour only.
std::vector<std::uint8_t> flatten(const Image& image) {
  const int colour = image.channels - 1;
  const std::size_t n = std::size_t{image.width} * image.height;
  std::vector<std::uint8_t> out(n * colour);
  const std::uint8_t* s = image.pixels.data();
  std::uint8_t* d = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned a = s[colour];
    for (int c = 0; c < colour; ++c) {
      *d++ = static_cast<std::uint8_t>((s[c] * a + 255 * (255 - a) + 127) / 255);
    }
    s += image.channels;
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ImageError> encode_jpeg(const Image& image,
                                                                 int quality) {
  if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION ||
      image.height > JPEG_MAX_DIMENSION) {
    return std::unexpected(ImageError::encoding(
        ImgFormat::Jpeg, "a JPEG picture is 1 to 65500 pixels wide and high"));
  }
  std::vector<std::uint8_t> flat;
  const std::uint8_t* pixels = image.pixels.data();
  int components = image.channels;
  if (image.has_alpha()) {
    flat = flatten(image);
    pixels = flat.data();
    components -= 1;
  }
  Writer w;
  if (!compress(w, pixels, image.width, image.height, components, quality)) {
    return std::unexpected(ImageError::encoding(ImgFormat::Jpeg, w.err.message));
  }
  return std::vector<std::uint8_t>(w.out, w.out + w.size);
}

}  // namespace tuvel_library::img
