#pragma once

// Pictures made in the tests: a synthetic picture and its bytes in each format, written with the
// formats' own libraries where they have encoders and by hand where the format is simple.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "library/media/img/image.h"

namespace tuvel_test::media {

using Data = std::vector<std::uint8_t>;
using tuvel_library::img::Image;

// Smooth gradients with a few hard edges, so that both flat and detailed parts are present.
Image test_picture(std::uint32_t width, std::uint32_t height, std::uint8_t channels = 3);
Image solid_picture(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b);

Data jpeg_bytes(const Image& image, int quality = 90);
// A grey picture of flat squares, encoded a row at a time: large sizes cost no whole picture.
Data large_grey_jpeg_bytes(std::uint32_t width, std::uint32_t height);
Data png_bytes(const Image& image);
Data gif_bytes(std::uint32_t width, std::uint32_t height);
// `frames` frames of that size, each with its own pattern and a frame delay.
Data animated_gif_bytes(std::uint32_t width, std::uint32_t height, int frames);
Data webp_bytes(const Image& rgba, bool lossless);
Data tiff_bytes(const Image& rgb);
Data bmp_bytes(const Image& rgb);
Data tga_bytes(const Image& rgb);
Data hdr_bytes(std::uint32_t width, std::uint32_t height);
// The same picture's size with run-length scanlines (width 8 to 32767).
Data hdr_rle_bytes(std::uint32_t width, std::uint32_t height);
Data pnm_bytes(int kind, std::uint32_t width, std::uint32_t height);
Data ico_bytes(const Image& rgba, bool png_inside);

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Data read_file(const std::filesystem::path& path);

// Little- and big-endian field writes into a byte buffer.
void put_le32(Data& bytes, std::size_t at, std::uint32_t v);
void put_be32(Data& bytes, std::size_t at, std::uint32_t v);

}  // namespace tuvel_test::media
