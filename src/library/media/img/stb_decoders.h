#pragma once

// BMP, TGA and HDR through the single-file decoder, each format's decoder called directly (the
// caller has told the format). The source notes any read past the end of the data, so that a
// file cut short is refused rather than padded.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum tuvel_stb_format { TUVEL_STB_BMP, TUVEL_STB_TGA, TUVEL_STB_HDR };

// 1 and the declared size when the header reads as the format.
int tuvel_stb_info(enum tuvel_stb_format format, const unsigned char* data, size_t size,
                   int* width, int* height);

// 1, the declared size and the bytes the header takes (where the pixel data starts, as the
// decoder reads it) when the data opens as a Radiance picture.
int tuvel_stb_hdr_header(const unsigned char* data, size_t size, int* width, int* height,
                         size_t* header_size);

// 8-bit samples (HDR tone-mapped), `channels` per pixel; NULL with `reason` set on failure.
// `starved` is set when the decoder wanted bytes past the end of the data.
unsigned char* tuvel_stb_load(enum tuvel_stb_format format, const unsigned char* data, size_t size,
                              int* width, int* height, int* channels, int* starved,
                              const char** reason);

void tuvel_stb_free(void* pixels);

#ifdef __cplusplus
}
#endif
