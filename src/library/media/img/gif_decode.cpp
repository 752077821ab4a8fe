// GIF through giflib: the first frame, laid on a canvas of the logical screen's size (transparent
// where the frame does not reach or marks a pixel transparent).

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "library/media/img/decoders.h"
#include "library/media/img/limits.h"

namespace tuvel_library::img {

namespace {

// A read position over the caller's bytes. `pos` never passes `data.size()`, because `read_data`
// clamps each step, so the subtraction there cannot wrap.
struct Source {
  Bytes data;
  std::size_t pos = 0;
};

// giflib's read callback; `UserData` is the `Source` address given to `DGifOpen`. Near the end it
// returns fewer bytes than asked, which giflib takes as a failed read: with 10 bytes, `pos` 8 and
// `count` 5, it copies 2.
int read_data(GifFileType* gif, GifByteType* out, int count) {
  auto* src = static_cast<Source*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)),
                                              src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

// Closes the giflib handle on every way out of `decode_gif`; a failed open leaves `gif` null and
// nothing to close.
struct File {
  GifFileType* gif = nullptr;
  ~File() {
    if (gif) DGifCloseFile(gif, nullptr);
  }
};

// giflib gives a null text for a code it does not know, hence the fallback.
ImageError failure(int code) {
  const char* text = GifErrorString(code);
  return ImageError::decoding(ImgFormat::Gif, text ? text : "unknown error");
}

// The frames after the first, to the end of the file or to the first that cannot be read.
std::uint32_t frames_after(GifFileType* gif) {
  std::uint32_t count = 0;
  for (;;) {
    GifRecordType type;
    // A read error ends the count and keeps what was counted so far, so damage after the first
    // frame does not lose the picture already decoded.
    if (DGifGetRecordType(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) return count;
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) return count;
      // The blocks must be drained until giflib sets `ext` to null; only then does the stream
      // stand at the next record.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return count;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return count;
    // The frame's compressed blocks are passed over, not decoded.
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return count;
    while (block) {
      if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return count;
    }
    // Reached only after the block list has ended, so a frame cut short is not counted.
    ++count;
  }
}

}  // namespace

std::expected<Image, ImageError> decode_gif(Bytes data, std::uint32_t* frames) {
  // Declared before `file`, so it is still alive when the handle is closed.
  Source src{data};
  int code = 0;
  File file{DGifOpen(&src, read_data, &code)};
  if (!file.gif) return std::unexpected(failure(code));
  GifFileType* gif = file.gif;
  // No pixel index is negative, so -1 means that no index is transparent.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(failure(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) {
      return std::unexpected(ImageError::decoding(ImgFormat::Gif, "the file holds no frame"));
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) {
        return std::unexpected(failure(gif->Error));
      }
      // `ext[0]` is the block length, bit 0 of `ext[1]` says that a transparent index is given,
      // and `ext[4]` is that index. It has to be taken here, before the loop below moves `ext` on.
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) {
        transparent = ext[4];
      }
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          return std::unexpected(failure(gif->Error));
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(failure(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // The frame's own colour map takes precedence over the screen's.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0) {
      return std::unexpected(ImageError::decoding(ImgFormat::Gif, "the frame has no colour map"));
    }
    if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0) {
      return std::unexpected(ImageError::decoding(ImgFormat::Gif, "the frame has no pixels"));
    }
    // A frame reaching past the screen widens the canvas.
    const std::uint64_t canvas_w =
        std::max<std::uint64_t>(std::max(gif->SWidth, 0), std::uint64_t(desc.Left) + desc.Width);
    // A screen 100 high with a frame 20 high at `Top` 90 gives a canvas 110 high.
    const std::uint64_t canvas_h =
        std::max<std::uint64_t>(std::max(gif->SHeight, 0), std::uint64_t(desc.Top) + desc.Height);
    // Checked before the canvas is allocated, since a few header bytes can declare a huge picture.
    if (auto ok = check_declared_size(ImgFormat::Gif, canvas_w, canvas_h, data.size()); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    Image image = Image::blank(static_cast<std::uint32_t>(canvas_w),
                               static_cast<std::uint32_t>(canvas_h), 4);
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Writes one decoded line at frame row `y`, shifted by the frame's offset; the widened canvas
    // keeps it in bounds.
    auto put_row = [&](int y) {
      std::uint8_t* d = image.pixels.data() +
                        (std::size_t(desc.Top) + y) * image.row_bytes() + std::size_t(desc.Left) * 4;
      for (int x = 0; x < desc.Width; ++x, d += 4) {
        const int index = line[x];
        // A skipped pixel keeps the blank canvas's zero alpha. An index beyond the colour map is
        // treated the same way instead of reading past the table.
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        d[0] = c.Red;
        d[1] = c.Green;
        d[2] = c.Blue;
        d[3] = 255;
      }
    };
    // Interlaced lines are stored in four passes. For height 10 they are rows 0, 8, then 4, then
    // 2, 6, then 1, 3, 5, 7, 9.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = desc.Interlace ? kStart[pass] : 0;
      const int step = desc.Interlace ? kStep[pass] : 1;
      for (int y = start; y < desc.Height; y += step) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
          return std::unexpected(failure(gif->Error));
        }
        put_row(y);
      }
    }
    // Counting moves the stream forward, so it must follow the last pixel line.
    if (frames) *frames = 1 + frames_after(gif);
    return image;
  }
}

}  // namespace tuvel_library::img
