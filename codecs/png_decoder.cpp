// PNG textures through libpng's read side.
//
// File facts, written once:
// - Signature: the 8 bytes 89 50 4E 47 0D 0A 1A 0A, then IHDR: width and height (32 bits
//   each, big-endian), bit depth, colour type, compression, filter and interlace method.
// - Colour types: 0 grey (1, 2, 4, 8 or 16 bits), 2 RGB (8, 16), 3 palette (1, 2, 4, 8),
//   4 grey + alpha (8, 16), 6 RGBA (8, 16). Interlace method 1 stores the picture in
//   seven passes (Adam7).
// What the texture gets:
// - Red, green and blue of every pixel: palette indices become their palette colours,
//   grey g becomes (g, g, g), grey of 1, 2 or 4 bits is widened to 8 by bit replication
//   (v x 255 / (2^depth - 1)), and a 16-bit sample v is reduced to round(v x 255 / 65535)
//   (libpng's png_set_scale_16, not the truncating png_set_strip_16).
// - Alpha, an alpha channel or a tRNS chunk, is dropped. Gamma and colour-space chunks
//   are not applied: the stored values are the colours. Every other ancillary chunk is
//   skipped unread.
// - Any libpng error fails the load, also a file that ends before its IEND chunk; no
//   error or warning text is printed. libpng lets every size the format allows through,
//   so that a picture beyond the texture limits is refused as too large, not as broken.

#include <utility>

#include "codecs/png_reading.h"
#include "codecs/texture_formats.h"
#include "codecs/texture_loader.h"

namespace {

constexpr size_t PngSignatureSize = 8;
constexpr int32_t PngTextureBytesPerPixel = 3;

bool IsPngStart(const uint8_t* data, size_t size) {
  return size >= PngSignatureSize && png_sig_cmp(data, 0, PngSignatureSize) == 0;
}

// The libpng structures and the image of one decode, kept in the caller's frame so that
// they are still there after a long jump back into ReadPngStream.
struct PngRead {
  png_structp Png;
  png_infop Info;
  LoadedTexture* Load;
  Picture Image;
  int32_t SourceDepth;
};

// Asks libpng for 8-bit blue, green, red rows whatever the file stores.
void RequestBgrRows(png_structp png, png_infop info) {
  const png_byte colourType = png_get_color_type(png, info);
  if (png_get_bit_depth(png, info) == 16) png_set_scale_16(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  // After the expansions, so that palette alpha from tRNS goes as well.
  png_set_strip_alpha(png);
  png_set_bgr(png);
}

// Decodes the file into a new texture picture, r->Image. Returns 1, or 0 after any libpng
// error. The long jump lands in this
// frame, which holds plain values only.
int ReadPngStream(PngRead* r, PngMemorySource* source) {
  r->Png = CreatePngMemoryReader(source);
  if (!r->Png) return 0;
  r->Info = png_create_info_struct(r->Png);
  if (!r->Info) return 0;
  if (setjmp(png_jmpbuf(r->Png))) return 0;
  png_set_user_limits(r->Png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_keep_unknown_chunks(r->Png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(r->Png, r->Info);

  const png_uint_32 width = png_get_image_width(r->Png, r->Info);
  const png_uint_32 height = png_get_image_height(r->Png, r->Info);
  r->SourceDepth = png_get_bit_depth(r->Png, r->Info) * png_get_channels(r->Png, r->Info);
  // The size is checked before a row is decoded or the buffer made.
  r->Image = NewTexturePicture(*r->Load, width, height);
  if (r->Image.Empty()) return 0;
  RequestBgrRows(r->Png, r->Info);
  const int passes = png_set_interlace_handling(r->Png);
  png_read_update_info(r->Png, r->Info);
  const PictureView buffer = r->Image.View();
  if (png_get_rowbytes(r->Png, r->Info) != size_t(PngTextureBytesPerPixel) * width) return 0;

  // Each pass writes its own pixels of a row into the buffer and leaves the others, so
  // an interlaced file needs no picture of its own. Picture row y is buffer row h-1-y.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_bytep row = buffer.Pixels + ptrdiff_t(height - 1 - y) * buffer.Pitch;
      png_read_row(r->Png, row, nullptr);
    }
  }
  png_read_end(r->Png, nullptr);
  return 1;
}

bool DecodePng(const uint8_t* data, size_t size, LoadedTexture& load) {
  PngMemorySource source{data, size, 0};
  PngRead read{nullptr, nullptr, &load, Picture{}, 0};
  const int ok = ReadPngStream(&read, &source);
  png_destroy_read_struct(&read.Png, &read.Info, nullptr);
  if (!ok) {
    if (source.ReadPastEnd) NoteTextureFailure(load, TextureTruncated);
    return false;
  }
  KeepTexturePicture(load, std::move(read.Image), read.SourceDepth, PngSourceFormat);
  return true;
}

const ImageDecoderEntry PngDecoderEntry{PngSignatureSize, IsPngStart, DecodePng};

}  // namespace

void RegisterPngDecoder() { RegisterImageDecoder(&PngDecoderEntry); }
