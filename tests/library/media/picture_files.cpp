/*
 * Makes raw pictures and encoded picture files as byte vectors for tests to read. Encoders take
 * either an Image or just a size, in which case they draw their own pattern. PNG and ordinary JPEG
 * go through the library's own encoders; GIF, WebP, TIFF and large grey JPEG use external
 * libraries; the rest are assembled from header fields and pixel bytes. The endian writers fill
 * fields in buffers that are already large enough, and dib24 gives BMP and ICO their common bitmap
 * body.
 */
#include "library/media/picture_files.h"

#include <gif_lib.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "library/media/img/encoders.h"

namespace tuvel_test::media {

namespace img = tuvel_library::img;

Image test_picture(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
  Image image = Image::blank(width, height, channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * channels;
      const bool block = ((x / 97) + (y / 61)) % 5 == 0;
      // The gradient reaches 255 at the last column; max keeps the divisor at 1 for a picture one
      // pixel wide.
      const auto r = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
      const auto g = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
      const auto b = static_cast<std::uint8_t>(block ? 230 : 40);
      p[0] = r;
      if (channels >= 3) {
        p[1] = g;
        p[2] = b;
      }
      if (channels == 2) p[1] = static_cast<std::uint8_t>(block ? 128 : 255);
      if (channels == 4) p[3] = static_cast<std::uint8_t>(block ? 128 : 255);
    }
  }
  return image;
}

Image solid_picture(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b) {
  Image image = Image::blank(width, height, 3);
  for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
  }
  return image;
}

Data jpeg_bytes(const Image& image, int quality) {
  auto out = img::encode_jpeg(image, quality);
  if (!out) throw std::runtime_error(out.error().text());
  return *out;
}

Data large_grey_jpeg_bytes(std::uint32_t width, std::uint32_t height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);  // exits the program on an error: none is expected here
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so it is set before them; they also set a quality, so
  // the chosen one comes after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 50, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(width);
  while (cinfo.next_scanline < height) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Squares of 64 pixels differ by 16 and wrap at 256: at x = 640 in row 384 the sum is 10 +
      // 6, and 256 is stored as 0.
      row[x] = static_cast<JSAMPLE>((x / 64 + cinfo.next_scanline / 64) * 16);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // buffer and size are final only after jpeg_finish_compress. libjpeg allocated the memory with
  // malloc and does not release it with cinfo, hence the copy and the free.
  Data out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Data png_bytes(const Image& image) {
  auto out = img::encode_png(image);
  if (!out) throw std::runtime_error(out.error().text());
  return *out;
}

namespace {

int gif_write(GifFileType* gif, const GifByteType* data, int n) {
  // UserData is the Data given to EGifOpen. Returning n tells giflib that all bytes were taken; a
  // smaller count would be a write error.
  auto* out = static_cast<Data*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

}  // namespace

Data gif_bytes(std::uint32_t width, std::uint32_t height) {
  return animated_gif_bytes(width, height, 1);
}

Data animated_gif_bytes(std::uint32_t width, std::uint32_t height, int frames) {
  Data out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Set before EGifPutScreenDesc, which writes the version into the header; the control blocks
  // below belong to GIF89.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 2, 0, map);
  for (int frame = 0; frame < frames; ++frame) {
    if (frames > 1) {
      // A delay of 10 hundredths before the next frame, as animations carry.
      const GifByteType control[4] = {0, 10, 0, 0};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(width), static_cast<int>(height), false, nullptr);
    std::vector<GifPixelType> line(width);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // Cells of 10 pixels, shifted by one colour index per frame: the top left pixel is 0, 1,
        // 2, 3 in frames 0 to 3 and 0 again in frame 4.
        line[x] =
            static_cast<GifPixelType>((x / 10 + y / 10 + static_cast<std::uint32_t>(frame)) % 4);
      }
      EGifPutLine(gif, line.data(), static_cast<int>(width));
    }
  }
  // Closing writes the trailer and frees gif, so out is complete only from here on.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

Data webp_bytes(const Image& rgba, bool lossless) {
  std::uint8_t* data = nullptr;
  const int w = static_cast<int>(rgba.width), h = static_cast<int>(rgba.height);
  // Rows are packed, so the stride is w * 4. A failed encode returns 0 and leaves data null, which
  // gives an empty result.
  const std::size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.pixels.data(), w, h, w * 4, &data)
                                    : WebPEncodeRGBA(rgba.pixels.data(), w, h, w * 4, 90, &data);
  Data out(data, data + size);
  WebPFree(data);
  return out;
}

Data tiff_bytes(const Image& rgb) {
  // The process id keeps test processes running side by side apart. Within one process every call
  // uses the same path, so calls must not overlap.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tuvel-test-" + std::to_string(::getpid()) + ".tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rgb.height);
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgb.pixels.data()) + y * rgb.row_bytes(), y);
  }
  TIFFClose(tif);
  Data out = read_file(path);
  std::filesystem::remove(path);
  return out;
}

void put_le32(Data& bytes, std::size_t at, std::uint32_t v) {
  // Lowest byte first: 54 becomes 54, 0, 0, 0. The buffer must already reach at + 3, since
  // indexing does not grow it.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_be32(Data& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

namespace {

void put_le16(Data& bytes, std::size_t at, std::uint32_t v) {
  bytes[at] = static_cast<std::uint8_t>(v);
  bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A bottom-up 24-bit device-independent bitmap: its 40-byte header (height as given) and rows.
Data dib24(const Image& rgb, std::uint32_t header_height) {
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16. The
  // padding keeps the 0 it was constructed with.
  const std::size_t stride = (rgb.width * 3 + 3) / 4 * 4;
  Data out(40 + stride * rgb.height);
  put_le32(out, 0, 40);
  put_le32(out, 4, rgb.width);
  // Given separately because an icon's header counts the colour rows and the mask rows together.
  put_le32(out, 8, header_height);
  put_le16(out, 12, 1);
  put_le16(out, 14, 24);
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    // Image row 0 goes last in the buffer; within a pixel the order is blue, green, red.
    std::uint8_t* row = out.data() + 40 + (rgb.height - 1 - y) * stride;
    for (std::uint32_t x = 0; x < rgb.width; ++x) {
      const std::uint8_t* p = rgb.pixels.data() + (std::size_t{y} * rgb.width + x) * 3;
      row[x * 3] = p[2];
      row[x * 3 + 1] = p[1];
      row[x * 3 + 2] = p[0];
    }
  }
  return out;
}

}  // namespace

Data bmp_bytes(const Image& rgb) {
  Data dib = dib24(rgb, rgb.height);
  Data out(14);
  out.reserve(14 + dib.size());
  out[0] = 'B';
  out[1] = 'M';
  put_le32(out, 2, static_cast<std::uint32_t>(14 + dib.size()));
  put_le32(out, 10, 54);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

Data tga_bytes(const Image& rgb) {
  Data out(18);
  out[2] = 2;  // uncompressed true colour
  put_le16(out, 12, rgb.width);
  put_le16(out, 14, rgb.height);
  out[16] = 24;
  out[17] = 0x20;  // top-left origin
  for (std::size_t i = 0; i < rgb.pixels.size(); i += 3) {
    out.insert(out.end(), {rgb.pixels[i + 2], rgb.pixels[i + 1], rgb.pixels[i]});
  }
  return out;
}

Data hdr_bytes(std::uint32_t width, std::uint32_t height) {
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) +
                           " +X " + std::to_string(width) + "\n";
  Data out(head.begin(), head.end());
  for (std::uint32_t i = 0; i < width * height; ++i) {
    // Red stays between 64 and 191, so no pixel starts with the 2, 2 that marks a run-length
    // scanline. With exponent 128 a component is worth about its byte / 256, so green is near
    // 0.39.
    out.insert(out.end(), {static_cast<std::uint8_t>(64 + i % 128), 100, 30, 128});
  }
  return out;
}

Data hdr_rle_bytes(std::uint32_t width, std::uint32_t height) {
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) +
                           " +X " + std::to_string(width) + "\n";
  Data out(head.begin(), head.end());
  std::vector<std::uint8_t> line(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    // A scanline opens with 2, 2 and its width, high byte first. The four components follow as one
    // whole row each, not pixel by pixel.
    out.insert(out.end(),
               {2, 2, static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width)});
    for (int component = 0; component < 4; ++component) {
      // Red varies along the row, green in steps of 16 pixels, blue and the exponent not at all.
      for (std::uint32_t x = 0; x < width; ++x) {
        // Stored modulo 256: green reaches 250 at x = 336 and wraps to 4 at x = 352.
        const std::uint32_t value = component == 0   ? 64 + (x * 7 + y) % 128
                                    : component == 1 ? 40 + x / 16 * 10
                                    : component == 2 ? 30
                                                     : 128;
        line[x] = static_cast<std::uint8_t>(value);
      }
      // Runs of 3 or more equal bytes as runs (at most 127), the rest as copies (at most 128).
      for (std::uint32_t x = 0; x < width;) {
        std::uint32_t run = 1;
        while (x + run < width && run < 127 && line[x + run] == line[x]) ++run;
        // A run is a count byte above 128 and then the value: 300 equal bytes become runs of 127,
        // 127 and 46, with count bytes 255, 255 and 174.
        if (run >= 3) {
          out.insert(out.end(), {static_cast<std::uint8_t>(128 + run), line[x]});
          x += run;
          continue;
        }
        // The copy stops where three equal bytes begin, leaving them to the run branch. As run was
        // below 3, at least one byte is copied, so x moves on and a count of 0 is never written.
        std::uint32_t copy = 0;
        while (x + copy < width && copy < 128 &&
               !(x + copy + 2 < width && line[x + copy] == line[x + copy + 1] &&
                 line[x + copy] == line[x + copy + 2])) {
          ++copy;
        }
        out.push_back(static_cast<std::uint8_t>(copy));
        out.insert(out.end(), line.begin() + x, line.begin() + x + copy);
        x += copy;
      }
    }
  }
  return out;
}

Data pnm_bytes(int kind, std::uint32_t width, std::uint32_t height) {
  std::string head;
  const std::size_t n = std::size_t{width} * height;
  std::string body;
  Data binary;
  // Text kinds fill body and binary kinds fill binary; the other stays empty, so both can be
  // appended at the end.
  switch (kind) {
    case 1:
      head = "P1\n# plain bitmap\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
      for (std::size_t i = 0; i < n; ++i) body += (i % 3 == 0) ? "1" : "0";
      break;
    case 2:
    case 3:
      head = "P" + std::to_string(kind) + "\n" + std::to_string(width) + " " +
             std::to_string(height) + "\n1000\n";
      // Samples cover 0 to the maximum of 1000, so a reader has to scale them to get 8-bit values.
      for (std::size_t i = 0; i < n * (kind == 3 ? 3 : 1); ++i) body += std::to_string(i % 1001) + " ";
      break;
    case 4:
      head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
      // Each row starts on a new byte: a width of 10 takes 2 bytes per row, with 6 bits unused.
      binary.assign((width + 7) / 8 * height, 0xA5);
      break;
    case 5:
    case 6:
      head = "P" + std::to_string(kind) + "\n" + std::to_string(width) + " " +
             std::to_string(height) + "\n255\n";
      binary.assign(n * (kind == 6 ? 3 : 1), 0);
      for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i);
      break;
    default:
      head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
      binary.assign(n * 4, 0);
      for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7);
      break;
  }
  Data out(head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), binary.begin(), binary.end());
  return out;
}

Data ico_bytes(const Image& rgba, bool png_inside) {
  Data picture;
  if (png_inside) {
    picture = png_bytes(rgba);
  } else {
    // 24-bit colour with an AND mask that makes the left half transparent.
    Image rgb = Image::blank(rgba.width, rgba.height, 3);
    for (std::size_t i = 0; i < std::size_t{rgba.width} * rgba.height; ++i) {
      std::memcpy(rgb.pixels.data() + i * 3, rgba.pixels.data() + i * 4, 3);
    }
    picture = dib24(rgb, rgba.height * 2);
    // Mask rows hold one bit per pixel, padded to 4 bytes: 33 pixels take 8 bytes. All rows are
    // equal, so their bottom-up order makes no difference.
    const std::size_t mask_stride = (rgba.width + 31) / 32 * 4;
    for (std::uint32_t y = 0; y < rgba.height; ++y) {
      Data row(mask_stride, 0);
      // The leftmost pixel is the highest bit: x = 9 sets 0x40 in byte 1. A set bit means
      // transparent.
      for (std::uint32_t x = 0; x < rgba.width / 2; ++x) row[x / 8] |= 0x80 >> (x % 8);
      picture.insert(picture.end(), row.begin(), row.end());
    }
  }
  Data out(6 + 16);
  out.reserve(6 + 16 + picture.size());
  put_le16(out, 2, 1);
  put_le16(out, 4, 1);
  // The size fields are one byte each; 256 becomes 0, which is how the format writes 256.
  out[6] = static_cast<std::uint8_t>(rgba.width & 0xff);
  out[7] = static_cast<std::uint8_t>(rgba.height & 0xff);
  put_le16(out, 10, 1);
  put_le16(out, 12, png_inside ? 32 : 24);
  put_le32(out, 14, static_cast<std::uint32_t>(picture.size()));
  put_le32(out, 18, 22);
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Data read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // These iterators take raw bytes without skipping white space; a file that does not open gives
  // an empty result.
  return Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tuvel_test::media
