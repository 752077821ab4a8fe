#include "library/media/img/stb_decoders.h"

#include <string.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_NO_LINEAR
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

typedef struct {
  const unsigned char* data;
  size_t size;
  size_t pos;
  int starved;
  /* The decoder's own buffer: a read into it is a refill, which may come back short. */
  const void* buffer;
} source;

/* A refill that gets nothing means the decoder wants bytes past the end; any other read is a
   block the decoder needs whole (a row, a pixel), so a short one means the same. */
static int source_read(void* user, char* out, int n) {
  source* s = (source*)user;
  size_t left = s->size - s->pos;
  size_t want = n < 0 ? 0 : (size_t)n;
  size_t take = want < left ? want : left;
  memcpy(out, s->data + s->pos, take);
  s->pos += take;
  if (take < want && (take == 0 || out != s->buffer)) s->starved = 1;
  return (int)take;
}

static void source_skip(void* user, int n) {
  source* s = (source*)user;
  size_t left = s->size - s->pos;
  if (n < 0) return;
  if ((size_t)n > left) {
    s->pos = s->size;
    s->starved = 1;
    return;
  }
  s->pos += (size_t)n;
}

static int source_eof(void* user) {
  source* s = (source*)user;
  return s->pos >= s->size;
}

static void start(stbi__context* ctx, stbi_io_callbacks* io, source* src, const unsigned char* data,
                  size_t size) {
  src->data = data;
  src->size = size;
  src->pos = 0;
  src->starved = 0;
  src->buffer = ctx->buffer_start;
  io->read = source_read;
  io->skip = source_skip;
  io->eof = source_eof;
  stbi__start_callbacks(ctx, io, src);
}

int tuvel_stb_info(enum tuvel_stb_format format, const unsigned char* data, size_t size,
                   int* width, int* height) {
  stbi__context ctx;
  stbi_io_callbacks io;
  source src;
  int comp = 0;
  start(&ctx, &io, &src, data, size);
  switch (format) {
    case TUVEL_STB_BMP:
      return stbi__bmp_info(&ctx, width, height, &comp);
    case TUVEL_STB_TGA:
      return stbi__tga_info(&ctx, width, height, &comp);
    case TUVEL_STB_HDR:
      return stbi__hdr_info(&ctx, width, height, &comp);
  }
  return 0;
}

int tuvel_stb_hdr_header(const unsigned char* data, size_t size, int* width, int* height,
                         size_t* header_size) {
  stbi__context ctx;
  stbi_io_callbacks io;
  source src;
  int comp = 0;
  start(&ctx, &io, &src, data, size);
  if (!stbi__hdr_info(&ctx, width, height, &comp)) return 0;
  /* What the decoder has taken from its buffer so far; past `size` when it read the zero byte
     that stands for the end. */
  *header_size =
      (size_t)ctx.callback_already_read + (size_t)(ctx.img_buffer - ctx.img_buffer_original);
  return 1;
}

unsigned char* tuvel_stb_load(enum tuvel_stb_format format, const unsigned char* data, size_t size,
                              int* width, int* height, int* channels, int* starved,
                              const char** reason) {
  stbi__context ctx;
  stbi_io_callbacks io;
  source src;
  stbi__result_info ri;
  unsigned char* out = NULL;
  memset(&ri, 0, sizeof ri);
  ri.bits_per_channel = 8;
  *reason = NULL;
  start(&ctx, &io, &src, data, size);
  switch (format) {
    case TUVEL_STB_BMP:
      if (stbi__bmp_test(&ctx)) out = (unsigned char*)stbi__bmp_load(&ctx, width, height, channels, 0, &ri);
      else stbi__err("not BMP", "not a BMP file");
      break;
    case TUVEL_STB_TGA:
      if (stbi__tga_test(&ctx)) out = (unsigned char*)stbi__tga_load(&ctx, width, height, channels, 0, &ri);
      else stbi__err("not TGA", "not a TGA file");
      break;
    case TUVEL_STB_HDR:
      if (stbi__hdr_test(&ctx)) {
        float* hdr = stbi__hdr_load(&ctx, width, height, channels, 0, &ri);
        if (hdr) out = stbi__hdr_to_ldr(hdr, *width, *height, *channels);
      } else {
        stbi__err("not HDR", "not a Radiance HDR file");
      }
      break;
  }
  *starved = src.starved;
  if (!out) *reason = stbi_failure_reason();
  return out;
}

void tuvel_stb_free(void* pixels) { stbi_image_free(pixels); }
