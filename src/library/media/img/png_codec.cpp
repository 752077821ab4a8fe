// PNG through libpng. As with libjpeg, errors arrive by longjmp, so the libpng calls sit in stage
// functions with trivial locals.

#include <png.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "library/media/img/decoders.h"
#include "library/media/img/encoders.h"
#include "library/media/img/limits.h"
#include "library/media/img/png_info.h"

namespace tuvel_library::img {

namespace {

// Serves libpng as both its error pointer and its read pointer. `pos` never passes the end of
// `data`, and `message` starts zeroed.
struct ReadState {
  Bytes data;
  std::size_t pos = 0;
  char message[256] = {};
};

// libpng requires that an error handler doesn't return, so this ends in a jump to the stage
// function that last called setjmp. The text is saved first, and copying one byte less than the
// buffer leaves its final zero in place.
void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  std::strncpy(state->message, message, sizeof state->message - 1);
  png_longjmp(png, 1);
}

// Warnings are dropped, for reading and writing alike, and the work goes on.
void on_warning(png_structp, png_const_charp) {}

void read_data(png_structp png, png_bytep out, std::size_t count) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  // Compared with the bytes left rather than as `pos + count`, which could wrap. `png_error`
  // doesn't return, so the copy runs only when enough bytes remain.
  if (count > state->data.size() - state->pos) {
    png_error(png, "the data ends before the picture is complete");
  }
  std::memcpy(out, state->data.data() + state->pos, count);
  state->pos += count;
}

// Owns the libpng structs. libpng keeps the address of `state`, so the object must not be copied
// or moved while in use. A failed stage returns false normally, so the destructor runs on failure
// too.
struct PngReader {
  ReadState state;
  png_structp png = nullptr;
  png_infop info = nullptr;

  PngReader() = default;
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
};

bool read_info(PngReader& r) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  // Stored in the reader, not in a local, so the destructor can free it after a jump.
  r.info = png_create_info_struct(r.png);
  if (!r.info) png_error(r.png, "out of memory");
  png_set_read_fn(r.png, &r.state, read_data);
  png_read_info(r.png, r.info);
  return true;
}

// Every picture comes out as 8-bit grey, grey and alpha, RGB or RGBA.
bool set_transforms(PngReader& r, int* channels, std::size_t* row_bytes) {
  // Each stage sets its own jump point, because the one set by the previous stage died when that
  // function returned.
  if (setjmp(png_jmpbuf(r.png))) return false;
  // Expands palettes to RGB, grey under 8 bits to 8, and a transparency chunk to an alpha channel.
  png_set_expand(r.png);
  png_set_scale_16(r.png);
  png_set_interlace_handling(r.png);
  // Transforms must be requested before this call, and the layout read after it: a palette picture
  // with transparency goes from 1 channel to 4 here.
  png_read_update_info(r.png, r.info);
  *channels = png_get_channels(r.png, r.info);
  *row_bytes = png_get_rowbytes(r.png, r.info);
  return true;
}

// The row table belongs to the caller, so a jump out of `png_read_image` doesn't skip the
// destructor of a vector in this frame.
bool read_rows(PngReader& r, png_bytepp rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_image(r.png, rows);
  return true;
}

ImageError failure(const PngReader& r) {
  return ImageError::decoding(ImgFormat::Png, r.state.message);
}

}  // namespace

// With a null `image` only the header is read, and the size limits are not applied. Otherwise
// `*image` is assigned only after every row has been read, so a failure leaves it untouched.
std::expected<PngInfo, ImageError> read_png_info(Bytes data, Image* image) {
  PngReader r;
  r.state.data = data;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.state, on_error, on_warning);
  if (!r.png) return std::unexpected(ImageError::decoding(ImgFormat::Png, "out of memory"));
  if (!read_info(r)) return std::unexpected(failure(r));
  PngInfo info;
  // Taken before the transforms, so bit depth and colour type describe the file, not the decoded
  // pixels.
  info.width = png_get_image_width(r.png, r.info);
  info.height = png_get_image_height(r.png, r.info);
  info.bit_depth = png_get_bit_depth(r.png, r.info);
  info.color_type = png_get_color_type(r.png, r.info);
  if (!image) return info;
  // Must come before `Image::blank`, which allocates from the size the header declares.
  if (auto ok = check_declared_size(ImgFormat::Png, info.width, info.height, data.size()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  int channels = 0;
  std::size_t row_bytes = 0;
  if (!set_transforms(r, &channels, &row_bytes)) return std::unexpected(failure(r));
  // Confirms one byte per sample with no padding, as the row pointers below assume: 10 RGBA pixels
  // must take 40 bytes.
  if (channels < 1 || channels > 4 || row_bytes != std::size_t{info.width} * channels) {
    return std::unexpected(ImageError::decoding(ImgFormat::Png, "unexpected row layout"));
  }
  Image out = Image::blank(info.width, info.height, static_cast<std::uint8_t>(channels));
  std::vector<png_bytep> rows(info.height);
  for (std::uint32_t y = 0; y < info.height; ++y) rows[y] = out.pixels.data() + y * row_bytes;
  if (!read_rows(r, rows.data())) return std::unexpected(failure(r));
  *image = std::move(out);
  return info;
}

std::expected<Image, ImageError> decode_png(Bytes data) {
  Image image;
  auto info = read_png_info(data, &image);
  if (!info) return std::unexpected(std::move(info.error()));
  return image;
}

namespace {

struct WriteState {
  std::vector<std::uint8_t> out;
  bool out_of_memory = false;
  char message[256] = {};
};

void on_write_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  std::strncpy(state->message, message, sizeof state->message - 1);
  png_longjmp(png, 1);
}

// A C++ exception must not pass through libpng's C frames, so it is caught and turned into a flag.
// `png_error` is called after the handler has ended, because its jump would otherwise leave a
// catch block midway.
void write_data(png_structp png, png_bytep data, std::size_t count) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  try {
    state->out.insert(state->out.end(), data, data + count);
  } catch (const std::bad_alloc&) {
    state->out_of_memory = true;
  }
  if (state->out_of_memory) png_error(png, "out of memory");
}

// Output goes to memory, so there is nothing to flush.
void flush_data(png_structp) {}

// Owned and released like the reader; `state` also holds the encoded bytes until `encode_png`
// takes them.
struct PngWriter {
  WriteState state;
  png_structp png = nullptr;
  png_infop info = nullptr;

  PngWriter() = default;
  ~PngWriter() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
};

// The default stands for 4 channels, since `encode_png` refuses counts outside 1 to 4.
int color_type_of(int channels) {
  switch (channels) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 2:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
      return PNG_COLOR_TYPE_RGB;
    default:
      return PNG_COLOR_TYPE_RGBA;
  }
}

bool write_image(PngWriter& w, const Image& image) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  w.info = png_create_info_struct(w.png);
  if (!w.info) png_error(w.png, "out of memory");
  png_set_write_fn(w.png, &w.state, write_data, flush_data);
  png_set_IHDR(w.png, w.info, image.width, image.height, 8, color_type_of(image.channels),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  const std::size_t row_bytes = image.row_bytes();
  // Without interlacing one pass from top to bottom is enough.
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(w.png, image.pixels.data() + y * row_bytes);
  }
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ImageError> encode_png(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.channels < 1 || image.channels > 4) {
    return std::unexpected(ImageError::encoding(ImgFormat::Png, "the picture has no pixels"));
  }
  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.state, on_write_error, on_warning);
  if (!w.png) return std::unexpected(ImageError::encoding(ImgFormat::Png, "out of memory"));
  if (!write_image(w, image)) {
    return std::unexpected(ImageError::encoding(ImgFormat::Png, w.state.message));
  }
  // A member of a local is not moved implicitly, so without `std::move` the whole output would be
  // copied.
  return std::move(w.state.out);
}

}  // namespace tuvel_library::img
