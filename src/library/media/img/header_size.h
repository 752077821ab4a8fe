#pragma once

// The size a picture's header declares, read without decoding the picture. Each reader takes the
// size from the fields its format's decoder takes it from (JPEG: the first frame header; PNG:
// IHDR, through libpng; GIF: the screen, widened by the first frame as the decoder widens it;
// WebP: libwebp's reading of VP8, VP8L or VP8X; TIFF: the first directory, through libtiff; BMP:
// the single-file decoder's header reading) and refuses what the decoder refuses before it
// decodes, the size limits of limits.h among them. So where a picture decodes, its header size
// is its decoded size; where a reader gives none, only a whole decode can tell.
//
// A header says nothing of the data behind it: a picture damaged past its header still has a
// header size.

#include <cstdint>
#include <optional>
#include <utility>

#include "library/media/img/decoders.h"
#include "library/media/img/format.h"

namespace tuvel_library::img {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// `head` is the start of a file of `file_size` bytes (the whole file or less; a header that
// reaches past `head` gives none). Formats without a reader here (PNM, TGA, ICO, HDR), pictures
// whose size the decoder may settle otherwise (an animated WebP, a JPEG of a kind the decoder
// does not take) and anything odd give none.
std::optional<Size> header_size(Bytes head, std::uint64_t file_size, ImgFormat format);

// The TIFF reader, beside the TIFF decoder.
std::optional<Size> tiff_header_size(Bytes head, std::uint64_t file_size);

}  // namespace tuvel_library::img
