// The bitmap services: DIB conversion, icon checking and pattern tiling on plain buffers.
//
// DIB facts (all little-endian; offsets from the start of the DIB header):
// - Core header (12 bytes): 0 size, 4 width u16, 6 height u16, 8 planes, 10 bits per
//   pixel; no compression; colour table entries of 3 bytes (blue, green, red), always
//   2^bits of them for 1, 4 and 8 bits.
// - Info header (40 bytes or more: V2 52, V3 56, V4 108, V5 124): 0 size, 4 width i32,
//   8 height i32 (negative: rows stored top row first), 12 planes, 14 bits per pixel,
//   16 compression, 20 image size, 32 colours used (0: 2^bits for 1, 4 and 8 bits);
//   colour table entries of 4 bytes (blue, green, red, reserved). Headers of 52 bytes or
//   more hold the red, green, blue masks at 40, 44, 48, and of 56 or more alpha at 52; a
//   shorter header is followed by 3 masks for bit fields, 4 for alpha bit fields.
// - OS/2's 64-byte header shares the first 40 bytes, but its compressions 3 and 4 are
//   Huffman and 24-bit run lengths, not bit fields.
// - Rows are padded to a multiple of 4 bytes and stored bottom row first unless the
//   height is negative. Within a byte, the leftmost pixel is in the highest bits.
// - Uncompressed 16-bit pixels without masks are 5-5-5: red 0x7C00, green 0x03E0,
//   blue 0x001F.
// - Run lengths (bottom-up only), in byte pairs: (n > 0, v) repeats v n times (RLE4: the
//   two nibbles of v alternately); (0, 0) ends a row; (0, 1) ends the bitmap; (0, 2)
//   then dx, dy moves right and up; (0, n >= 3) is followed by n literal pixels, padded
//   to an even number of bytes.
//
// PNG fact: a PNG stream begins with the 8-byte signature 137 'P' 'N' 'G' 13 10 26 10.
#include "codecs/bitmap_services.h"

#include "codecs/png_reading.h"
#include "image/picture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Read32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

namespace {

constexpr uint32_t CoreHeaderSize = 12;
constexpr uint32_t InfoHeaderSize = 40;
constexpr uint32_t MasksInsideHeaderSize = 52;       // red, green, blue masks inside
constexpr uint32_t AlphaMaskInsideHeaderSize = 56;   // and alpha
constexpr uint32_t Os2HeaderSize = 64;
constexpr uint32_t Os2FirstForeignCompression = 3;
constexpr uint32_t MaskBytes = 4;
constexpr uint32_t Rgb555Masks[4] = {0x7C00, 0x03E0, 0x001F, 0};
constexpr size_t PngSignatureSize = 8;

// Bytes of one stored row of width pixels at bits per pixel, padded to 4 bytes.
uint64_t DibRowStride(int64_t width, int64_t bits) {
  return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 31) / 32 * 4;
}

// Whether a header's bits per pixel and compression name a layout the conversion knows.
int KnowsLayout(const DibFormat& f, uint32_t headerSize) {
  if (headerSize == CoreHeaderSize) {
    return f.BitsPerPixel == 1 || f.BitsPerPixel == 4 || f.BitsPerPixel == 8 ||
           f.BitsPerPixel == 24;
  }
  if (headerSize == Os2HeaderSize && f.Compression >= Os2FirstForeignCompression) return 0;
  switch (f.Compression) {
    case DibUncompressed:
      return f.BitsPerPixel == 1 || f.BitsPerPixel == 4 || f.BitsPerPixel == 8 ||
             f.BitsPerPixel == 16 || f.BitsPerPixel == 24 || f.BitsPerPixel == 32;
    case DibRle8: return f.BitsPerPixel == 8 && !f.TopDown;
    case DibRle4: return f.BitsPerPixel == 4 && !f.TopDown;
    case DibBitFields:
    case DibAlphaBitFields: return f.BitsPerPixel == 16 || f.BitsPerPixel == 32;
    default: return 0;
  }
}

// One colour channel of a bit-field pixel, widened to 8 bits.
struct BitChannel {
  uint32_t Mask;
  int Shift;
  uint32_t Max;  // the channel's largest value after the shift; 0 for an absent channel
};

BitChannel MakeBitChannel(uint32_t mask) {
  BitChannel c{mask, 0, 0};
  if (mask == 0) return c;
  while (((mask >> c.Shift) & 1) == 0) ++c.Shift;
  c.Max = mask >> c.Shift;
  return c;
}

uint8_t WidenChannel(const BitChannel& c, uint32_t pixel) {
  if (c.Max == 0) return 0;
  uint64_t v = (pixel & c.Mask) >> c.Shift;
  return static_cast<uint8_t>((v * 255 + c.Max / 2) / c.Max);
}

// The colour table as blue, green, red triples; indices past the table are black.
struct PaletteColours {
  uint8_t Bgr[256][3];
};

void ReadPaletteColours(const DibFormat& f, PaletteColours& out) {
  std::memset(&out, 0, sizeof(out));
  for (int32_t i = 0; i < f.PaletteEntries && i < 256; ++i) {
    const uint8_t* e = f.Palette + static_cast<size_t>(i) * f.PaletteEntrySize;
    out.Bgr[i][0] = e[0];
    out.Bgr[i][1] = e[1];
    out.Bgr[i][2] = e[2];
  }
}

void PutBgr(uint8_t* d, const uint8_t* bgr) {
  d[0] = bgr[0];
  d[1] = bgr[1];
  d[2] = bgr[2];
}

// Converts one stored row of uncompressed pixels into one buffer row.
void ConvertDibRow(const DibFormat& f, const PaletteColours& palette,
                   const BitChannel* channels, const uint8_t* s, uint8_t* d, int32_t dbpp) {
  const int32_t bits = f.BitsPerPixel;
  for (int32_t x = 0; x < f.Width; ++x, d += dbpp) {
    if (bits <= 8) {
      int perByte = 8 / bits;
      int shift = 8 - bits * (1 + x % perByte);
      int index = (s[x / perByte] >> shift) & ((1 << bits) - 1);
      PutBgr(d, palette.Bgr[index]);
    } else if (bits == 24) {
      PutBgr(d, s + 3 * static_cast<size_t>(x));
    } else if (bits == 32 && f.Compression == DibUncompressed) {
      PutBgr(d, s + 4 * static_cast<size_t>(x));
      if (dbpp == 4) d[3] = s[4 * static_cast<size_t>(x) + 3];
    } else {
      uint32_t pixel = bits == 16 ? Read16(s + 2 * static_cast<size_t>(x))
                                  : Read32(s + 4 * static_cast<size_t>(x));
      d[0] = WidenChannel(channels[2], pixel);
      d[1] = WidenChannel(channels[1], pixel);
      d[2] = WidenChannel(channels[0], pixel);
      if (dbpp == 4) d[3] = WidenChannel(channels[3], pixel);
    }
  }
}

// Converts the rows of uncompressed data that are wholly there; 1 when all of them are.
int ConvertUncompressed(const DibFormat& f, const uint8_t* pixels, size_t pixelBytes,
                        uint8_t* dst, int32_t dstPitch, int32_t dbpp) {
  PaletteColours palette;
  if (f.BitsPerPixel <= 8) ReadPaletteColours(f, palette);
  const uint32_t* masks = f.Compression == DibUncompressed ? Rgb555Masks : f.Masks;
  BitChannel channels[4];
  for (int i = 0; i < 4; ++i) channels[i] = MakeBitChannel(masks[i]);

  const uint64_t stride = DibRowStride(f.Width, f.BitsPerPixel);
  const uint64_t rowBytes = (static_cast<uint64_t>(f.Width) * f.BitsPerPixel + 7) / 8;
  int32_t rows = 0;
  while (rows < f.Height && stride * rows + rowBytes <= pixelBytes) ++rows;
  for (int32_t r = 0; r < rows; ++r) {
    int32_t memoryRow = f.TopDown ? f.Height - 1 - r : r;
    ConvertDibRow(f, palette, channels, pixels + stride * r,
                  dst + static_cast<ptrdiff_t>(memoryRow) * dstPitch, dbpp);
  }
  return rows == f.Height;
}

// Decodes 8- or 4-bit run-length data. 1 when it ends properly, 0 when it is cut short.
int DecodeRunLengths(const DibFormat& f, const uint8_t* p, size_t n, uint8_t* dst,
                     int32_t dstPitch, int32_t dbpp) {
  PaletteColours palette;
  ReadPaletteColours(f, palette);
  const int rle8 = f.Compression == DibRle8;
  int64_t x = 0;
  int64_t y = 0;  // rows from the bottom, which is also the buffer's row order
  auto put = [&](int index) {
    if (x < f.Width && y < f.Height) {
      PutBgr(dst + static_cast<ptrdiff_t>(y) * dstPitch + x * dbpp, palette.Bgr[index]);
    }
    ++x;
  };
  size_t at = 0;
  while (at + 2 <= n) {
    uint8_t count = p[at];
    uint8_t value = p[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count && x < f.Width; ++i) {
        put(rle8 ? value : (i % 2 == 0 ? value >> 4 : value & 15));
      }
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return 1;
    } else if (value == 2) {
      if (at + 2 > n) return 0;
      x += p[at];
      y += p[at + 1];
      at += 2;
    } else {
      size_t bytes = rle8 ? value : (value + 1u) / 2;
      if (at + bytes > n) return 0;
      for (int i = 0; i < value; ++i) {
        put(rle8 ? p[at + i] : (i % 2 == 0 ? p[at + i / 2] >> 4 : p[at + i / 2] & 15));
      }
      at += (bytes + 1) & ~static_cast<size_t>(1);
    }
  }
  // Data that stops after its last row is complete, even without the end mark.
  return y >= f.Height;
}

// Reads the PNG header. Holds nothing with a destructor, as libpng's errors jump out.
int ReadPngHeader(png_structp png, png_infop info, int32_t maxSide, IconImageInfo& out,
                  size_t& rowBytes, int& passes) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_set_user_limits(png, static_cast<png_uint_32>(maxSide),
                      static_cast<png_uint_32>(maxSide));
  png_read_info(png, info);
  passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.Width = static_cast<int32_t>(png_get_image_width(png, info));
  out.Height = static_cast<int32_t>(png_get_image_height(png, info));
  out.Depth = png_get_bit_depth(png, info) * png_get_channels(png, info);
  rowBytes = png_get_rowbytes(png, info);
  return 1;
}

// Decodes every row and the chunks after them, into one reused row buffer.
int ReadPngRows(png_structp png, uint8_t* row, int32_t height, int passes) {
  if (setjmp(png_jmpbuf(png))) return 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < height; ++y) png_read_row(png, row, nullptr);
  }
  png_read_end(png, nullptr);
  return 1;
}

int CheckPngIcon(const uint8_t* data, size_t size, int32_t maxSide, IconImageInfo& info) {
  PngMemorySource src{data, size, 0};
  png_structp png = CreatePngMemoryReader(&src);
  if (!png) return 0;
  png_infop pngInfo = png_create_info_struct(png);
  if (!pngInfo) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return 0;
  }
  size_t rowBytes = 0;
  int passes = 0;
  int ok = ReadPngHeader(png, pngInfo, maxSide, info, rowBytes, passes);
  std::vector<uint8_t> row;
  if (ok) {
    try {
      row.resize(rowBytes);
    } catch (const std::bad_alloc&) {
      ok = 0;
    }
  }
  if (ok) ok = ReadPngRows(png, row.data(), info.Height, passes);
  png_destroy_read_struct(&png, &pngInfo, nullptr);
  return ok;
}

// An icon image held as a DIB: the colour rows, then the 1-bit mask rows, bottom-up.
int CheckDibIcon(const uint8_t* data, size_t size, int32_t maxSide, IconImageInfo& info) {
  DibFormat f;
  if (!ReadDibHeader(data, size, f)) return 0;
  if (f.HeaderBytes < InfoHeaderSize || f.Compression != DibUncompressed || f.TopDown ||
      !f.Convertible || f.Width <= 0 || f.Height < 2) {
    return 0;
  }
  int32_t height = f.Height / 2;
  if (f.Width > maxSide || height > maxSide) return 0;
  uint64_t colourBytes = DibRowStride(f.Width, f.BitsPerPixel) * height;
  uint64_t maskBytes = DibRowStride(f.Width, 1) * height;
  if (f.HeaderBytes + f.TableBytes + colourBytes + maskBytes > size) return 0;
  info = IconImageInfo{f.Width, height, f.BitsPerPixel};
  return 1;
}

}  // namespace

int ReadDibHeader(const uint8_t* dib, size_t dibSize, DibFormat& f) {
  f = DibFormat{};
  if (!dib || dibSize < 4) return 0;
  const uint32_t headerSize = Read32(dib);
  if (headerSize == CoreHeaderSize) {
    if (dibSize < CoreHeaderSize) return 0;
    f.Width = Read16(dib + 4);
    f.Height = Read16(dib + 6);
    f.BitsPerPixel = Read16(dib + 10);
    f.Compression = DibUncompressed;
    f.HeaderBytes = CoreHeaderSize;
    f.PaletteEntrySize = 3;
  } else if (headerSize >= InfoHeaderSize && headerSize <= dibSize) {
    f.Width = static_cast<int32_t>(Read32(dib + 4));
    int64_t height = static_cast<int32_t>(Read32(dib + 8));
    f.TopDown = height < 0;
    height = height < 0 ? -height : height;
    if (height > INT32_MAX) return 0;
    f.Height = static_cast<int32_t>(height);
    f.BitsPerPixel = Read16(dib + 14);
    f.Compression = Read32(dib + 16);
    f.HeaderBytes = headerSize;
    f.PaletteEntrySize = 4;
    uint32_t maskCount = f.Compression == DibBitFields        ? 3
                         : f.Compression == DibAlphaBitFields ? 4
                                                              : 0;
    if (headerSize >= MasksInsideHeaderSize) {
      for (uint32_t i = 0; i < 3; ++i) f.Masks[i] = Read32(dib + 40 + MaskBytes * i);
      if (headerSize >= AlphaMaskInsideHeaderSize) f.Masks[3] = Read32(dib + 52);
      maskCount = 0;
    }
    if (maskCount > 0) {
      if (dibSize - headerSize < MaskBytes * maskCount) return 0;
      for (uint32_t i = 0; i < maskCount; ++i) {
        f.Masks[i] = Read32(dib + headerSize + MaskBytes * i);
      }
      f.HeaderBytes += MaskBytes * maskCount;
    }
    uint32_t coloursUsed = Read32(dib + 32);
    f.TableBytes = static_cast<uint64_t>(coloursUsed) * f.PaletteEntrySize;
  } else {
    return 0;
  }

  if (f.BitsPerPixel >= 1 && f.BitsPerPixel <= 8) {
    const uint32_t fullTable = 1u << f.BitsPerPixel;
    uint64_t declared = f.TableBytes / f.PaletteEntrySize;
    if (declared == 0) declared = fullTable;
    f.TableBytes = declared * f.PaletteEntrySize;
    f.PaletteEntries = static_cast<int32_t>(std::min<uint64_t>(declared, fullTable));
    uint64_t tableEnd = f.HeaderBytes + static_cast<uint64_t>(f.PaletteEntries) *
                                            f.PaletteEntrySize;
    if (tableEnd > dibSize) return 0;
    f.Palette = dib + f.HeaderBytes;
  }
  f.Convertible = KnowsLayout(f, headerSize);
  return 1;
}

int DibPixelDataFits(const DibFormat& f, size_t pixelBytes) {
  if (f.Width <= 0 || f.Height <= 0) return 0;
  const int uncompressed = f.Compression == DibUncompressed ||
                           f.Compression == DibBitFields ||
                           f.Compression == DibAlphaBitFields;
  if (uncompressed && f.BitsPerPixel > 0) {
    uint64_t lastRow = (static_cast<uint64_t>(f.Width) * f.BitsPerPixel + 7) / 8;
    uint64_t needed = DibRowStride(f.Width, f.BitsPerPixel) * (f.Height - 1) + lastRow;
    return needed <= pixelBytes;
  }
  uint64_t pixels = static_cast<uint64_t>(f.Width) * static_cast<uint64_t>(f.Height);
  return pixels <= std::max<uint64_t>(CompressedPixelsFloor,
                                      CompressedPixelsPerByte * pixelBytes);
}

int ConvertDibPixels(const DibFormat& f, const uint8_t* pixels, size_t pixelBytes,
                     uint8_t* dst, int32_t dstPitch, int32_t dstBytesPerPixel) {
  if (!f.Convertible || !dst || f.Width <= 0 || f.Height <= 0) return 0;
  if (dstBytesPerPixel != 3 && dstBytesPerPixel != 4) return 0;
  if (!pixels) pixelBytes = 0;
  if (f.BitsPerPixel <= 8 && !f.Palette) return 0;
  if (f.Compression == DibRle8 || f.Compression == DibRle4) {
    return DecodeRunLengths(f, pixels, pixelBytes, dst, dstPitch, dstBytesPerPixel);
  }
  return ConvertUncompressed(f, pixels, pixelBytes, dst, dstPitch, dstBytesPerPixel);
}

int CheckIconImage(const uint8_t* data, size_t size, int32_t maxSide, IconImageInfo& info) {
  info = IconImageInfo{};
  if (!data) return 0;
  if (size >= PngSignatureSize && png_sig_cmp(data, 0, PngSignatureSize) == 0) {
    return CheckPngIcon(data, size, maxSide, info);
  }
  return CheckDibIcon(data, size, maxSide, info);
}

void TileBitmapPattern(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                       int32_t srcPitch, int32_t srcBytesPerPixel, uint8_t* dst,
                       int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  TilePattern(PictureView{dst, dstWidth, dstHeight, dstPitch, 4},
              PictureView{const_cast<uint8_t*>(src), srcWidth, srcHeight, srcPitch, srcBytesPerPixel});
}
