// TIFF through libtiff: the first directory, as RGBA through libtiff's RGBA reader, which knows
// every photometric interpretation and bit depth it supports.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "library/media/img/decoders.h"
#include "library/media/img/header_size.h"
#include "library/media/img/limits.h"

namespace tuvel_library::img {

namespace {

// One allocation of libtiff's own never exceeds what a whole decode may take.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t{kMaxDecodeBytes};

// The in-memory file that libtiff works on through the callbacks below, and the first error it
// reports about it. libtiff keeps a pointer to this object, so it must outlive the open handle;
// both callers declare it before `Opened` for that reason. An empty `message` means no error has
// been reported.
struct TiffSource {
  Bytes data;
  std::uint64_t pos = 0;
  char message[512] = {};
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
  auto* src = static_cast<TiffSource*>(handle);
  // `pos` may lie past the end after a seek, so this test must come before the subtraction below,
  // which is unsigned: with 100 bytes and `pos` at 120 it would wrap to a huge count.
  if (size <= 0 || src->pos >= src->data.size()) return 0;
  const std::uint64_t n =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* src = static_cast<TiffSource*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = src->pos;
  if (whence == SEEK_END) base = src->data.size();
  // Offsets past the end are allowed, as for a file; reads there give nothing.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  src->pos = base + offset;
  return src->pos;
}

int close_proc(thandle_t) { return 0; }
// The size of the bytes held, which for a header probe is less than the file size that
// `open_first` gets.
toff_t size_proc(thandle_t handle) { return static_cast<TiffSource*>(handle)->data.size(); }
// Zero means that no mapping is offered, so libtiff fetches everything through `read_proc`.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Keeps the first message and drops later ones, as those tend to be consequences of the first.
// Returning 1 tells libtiff that the error is dealt with and must not go on to the process-wide
// handler.
int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* src = static_cast<TiffSource*>(user);
  if (src->message[0] == 0) {
    const int n = std::snprintf(src->message, sizeof src->message, "%s: ", module ? module : "");
    // snprintf returns the length it wanted, so a prefix that did not fit leaves no room for the
    // text. A prefix of 10 characters leaves 502 bytes, terminator included.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof src->message) {
      std::vsnprintf(src->message + n, sizeof src->message - n, format, args);
    }
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Paths of libtiff that report through the process-wide handlers stay quiet as well.
void silence_global_handlers() {
  static std::once_flag once;
  // The handlers belong to the whole process, so they are replaced a single time, even when
  // several threads decode at once.
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct Options {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  ~Options() { TIFFOpenOptionsFree(opts); }
};

struct TiffFile {
  TIFF* tif = nullptr;
  ~TiffFile() {
    if (tif) TIFFClose(tif);
  }
};

// Releases the reader's state only once `begun` is set, that is, after TIFFRGBAImageBegin has
// succeeded. In `decode_tiff` it is declared after `opened`, so it is ended before the TIFF it
// reads from is closed.
struct RgbaReader {
  TIFFRGBAImage img{};
  bool begun = false;
  ~RgbaReader() {
    if (begun) TIFFRGBAImageEnd(&img);
  }
};

ImageError failure(const TiffSource& src, const char* fallback) {
  return ImageError::decoding(ImgFormat::Tiff, src.message[0] ? src.message : fallback);
}

}  // namespace

namespace {

// The first directory opened, its size read and checked as the decoder checks it before it reads
// pixels; `data_size` is the size of the whole file, of which `src` may hold the start only.
struct Opened {
  // Members are destroyed in reverse order: the file is closed first, then its options are freed.
  Options options;
  TiffFile file;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

std::expected<void, ImageError> open_first(TiffSource& src, std::uint64_t data_size, Opened& out) {
  silence_global_handlers();
  // The limit and the handlers must be set before the open call, which takes them from the
  // options; errors during opening then already reach `src`.
  TIFFOpenOptionsSetMaxSingleMemAlloc(out.options.opts, kMaxSingleAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(out.options.opts, on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(out.options.opts, on_warning, &src);
  out.file.tif = TIFFClientOpenExt("memory", "rm", &src, read_proc, write_proc, seek_proc,
                                   close_proc, size_proc, map_proc, unmap_proc, out.options.opts);
  if (!out.file.tif) return std::unexpected(failure(src, "not a TIFF file"));
  TIFF* tif = out.file.tif;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.w) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.h)) {
    return std::unexpected(failure(src, "no picture size"));
  }
  if (auto ok = check_declared_size(ImgFormat::Tiff, out.w, out.h, data_size); !ok) return ok;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // Uncompressed rows must be present in full, so a size the file cannot hold is refused before
  // any pixel buffer is allocated. With rows of 3000 bytes, 1000 rows and a file of 2,000,000
  // bytes, 3000 > 2000 and the file is refused. Dividing, rather than multiplying row by height,
  // keeps the test from overflowing.
  if (compression == COMPRESSION_NONE) {
    const std::uint64_t row = TIFFScanlineSize64(tif);
    if (row == 0 || row > data_size / out.h) {
      return std::unexpected(more_than_data_holds(out.w, out.h, data_size));
    }
  }
  return {};
}

}  // namespace

// Works on the start of a file: `head` feeds the reads, while `file_size` feeds the size checks. A
// directory that lies beyond `head` cannot be read, which gives nullopt just as a damaged file
// does.
std::optional<Size> tiff_header_size(Bytes head, std::uint64_t file_size) {
  TiffSource src{head};
  Opened opened;
  if (!open_first(src, file_size, opened)) return std::nullopt;
  char emsg[1024] = {};
  // A size is given only for a picture the RGBA reader accepts, the same test `decode_tiff` makes.
  if (!TIFFRGBAImageOK(opened.file.tif, emsg)) return std::nullopt;
  return Size{opened.w, opened.h};
}

std::expected<Image, ImageError> decode_tiff(Bytes data) {
  TiffSource src{data};
  Opened opened;
  if (auto ok = open_first(src, data.size(), opened); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  TiffFile& file = opened.file;
  const std::uint32_t w = opened.w;
  const std::uint32_t h = opened.h;
  char emsg[1024] = {};
  RgbaReader reader;
  // The argument 1 makes the reader stop at the first read error instead of carrying on with a
  // partly filled raster.
  if (!TIFFRGBAImageOK(file.tif, emsg) || !TIFFRGBAImageBegin(&reader.img, file.tif, 1, emsg)) {
    return std::unexpected(ImageError::decoding(ImgFormat::Tiff, emsg));
  }
  reader.begun = true;
  // Must be set between Begin, which sets a bottom-left origin, and Get; without it the rows would
  // come out upside down.
  reader.img.req_orientation = ORIENTATION_TOPLEFT;
  // One packed 32-bit value per pixel. The raster and the image below exist together, so the peak
  // is 8 bytes per pixel.
  std::vector<std::uint32_t> raster(std::size_t{w} * h);
  if (!TIFFRGBAImageGet(&reader.img, raster.data(), w, h)) {
    return std::unexpected(failure(src, "the picture data cannot be read"));
  }
  Image image = Image::blank(w, h, 4);
  std::uint8_t* d = image.pixels.data();
  // The TIFFGet macros pick the channels by value, so the output order is R, G, B, A whatever the
  // machine's byte order.
  for (std::uint32_t px : raster) {
    *d++ = static_cast<std::uint8_t>(TIFFGetR(px));
    *d++ = static_cast<std::uint8_t>(TIFFGetG(px));
    *d++ = static_cast<std::uint8_t>(TIFFGetB(px));
    *d++ = static_cast<std::uint8_t>(TIFFGetA(px));
  }
  return image;
}

}  // namespace tuvel_library::img
