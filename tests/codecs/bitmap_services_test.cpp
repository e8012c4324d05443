// The bitmap services on plain buffers: DIB layouts the encoder files do not cover, the
// icon check and pattern tiling.
#include "codecs/bitmap_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A 40-byte DIB header, then what follows it (masks, colour table).
Bytes MakeDib(int32_t width, int32_t height, int bits, uint32_t compression,
              const Bytes& after = {}, uint32_t coloursUsed = 0) {
  Bytes dib(40 + after.size(), 0);
  Put32(dib, 0, 40);
  Put32(dib, 4, uint32_t(width));
  Put32(dib, 8, uint32_t(height));
  dib[12] = 1;
  dib[14] = uint8_t(bits);
  Put32(dib, 16, compression);
  Put32(dib, 32, coloursUsed);
  std::copy(after.begin(), after.end(), dib.begin() + 40);
  return dib;
}

// A zeroed bottom-up buffer and reads of its pixels from the top-left.
struct Buffer {
  int32_t Width, Height, Bpp, Pitch;
  Bytes Pixels;
  Buffer(int32_t w, int32_t h, int32_t bpp)
      : Width(w), Height(h), Bpp(bpp), Pitch((w * bpp + 3) / 4 * 4),
        Pixels(size_t(Pitch) * h, 0) {}
  uint8_t* At(int x, int y) { return &Pixels[size_t(Height - 1 - y) * Pitch + x * Bpp]; }
  uint32_t Colour(int x, int y) {
    uint8_t* p = At(x, y);
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};

int Convert(const Bytes& dib, const Bytes& pixels, Buffer& out) {
  DibFormat f;
  if (!ReadDibHeader(dib.data(), dib.size(), f)) return -1;
  return ConvertDibPixels(f, pixels.data(), pixels.size(), out.Pixels.data(), out.Pitch, out.Bpp);
}

const Bytes FourColourTable = {0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
constexpr uint32_t Black = 0, Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF;

TEST(DibConversion, SixteenBitsWithoutMasksAreFiveFiveFive) {
  Buffer out(4, 1, 3);
  // White, blue, a middle grey (16 of 31 in each channel), red.
  Bytes pixels = {0xFF, 0x7F, 0x1F, 0x00, 0x10, 0x42, 0x00, 0x7C};
  ASSERT_EQ(Convert(MakeDib(4, 1, 16, DibUncompressed), pixels, out), 1);
  EXPECT_EQ(out.Colour(0, 0), 0xFFFFFFu);
  EXPECT_EQ(out.Colour(1, 0), Blue);
  EXPECT_EQ(out.Colour(2, 0), 0x848484u);
  EXPECT_EQ(out.Colour(3, 0), Red);
}

TEST(DibConversion, BitFieldMasksAfterAFortyByteHeader) {
  Bytes masks(12, 0);
  Put32(masks, 0, 0xF800);
  Put32(masks, 4, 0x07E0);
  Put32(masks, 8, 0x001F);
  Buffer out(3, 1, 3);
  Bytes pixels = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0};
  ASSERT_EQ(Convert(MakeDib(3, 1, 16, DibBitFields, masks), pixels, out), 1);
  EXPECT_EQ(out.Colour(0, 0), Red);
  EXPECT_EQ(out.Colour(1, 0), Green);
  EXPECT_EQ(out.Colour(2, 0), Blue);

  DibFormat f;
  EXPECT_EQ(ReadDibHeader(MakeDib(3, 1, 16, DibBitFields, Bytes(8, 0)).data(), 48, f), 0)
      << "masks cut by the end of the data";
}

TEST(DibConversion, ThirtyTwoBitAlphaBitFields) {
  Bytes masks(16, 0);
  Put32(masks, 0, 0x000000FF);  // red in the low byte, alpha in the high one
  Put32(masks, 4, 0x0000FF00);
  Put32(masks, 8, 0x00FF0000);
  Put32(masks, 12, 0xFF000000);
  Buffer out(1, 1, 4);
  ASSERT_EQ(Convert(MakeDib(1, 1, 32, DibAlphaBitFields, masks), {0x11, 0x22, 0x33, 0x44}, out), 1);
  EXPECT_EQ(out.Colour(0, 0), 0x112233u);
  EXPECT_EQ(out.At(0, 0)[3], 0x44);
}

TEST(DibConversion, RunLengthsFourBits) {
  // 5 x 2, bottom row first: a run of 3 alternating red/green, then 3 literal pixels
  // (blue, red, and a green past the right edge) in 2 bytes; the top row: a delta 4 to the
  // right, one green pixel, the end.
  Bytes data = {3, 0x12, 0, 3, 0x31, 0x20, 0, 0, 0, 2, 4, 0, 1, 0x22, 0, 1};
  Buffer out(5, 2, 3);
  ASSERT_EQ(Convert(MakeDib(5, 2, 4, DibRle4, FourColourTable, 4), data, out), 1);
  const uint32_t bottom[5] = {Red, Green, Red, Blue, Red};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(out.Colour(x, 1), bottom[x]) << x;
  for (int x = 0; x < 4; ++x) EXPECT_EQ(out.Colour(x, 0), Black) << x;
  EXPECT_EQ(out.Colour(4, 0), Green);
}

TEST(DibConversion, RunLengthsThatEndEarlyKeepWhatWasDecoded) {
  Buffer out(3, 2, 3);
  // Bottom row of red, then a literal run of 3 whose pixels are missing.
  Bytes data = {3, 1, 0, 0, 0, 3, 2};
  EXPECT_EQ(Convert(MakeDib(3, 2, 8, DibRle8, FourColourTable, 4), data, out), 0);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(out.Colour(x, 1), Red);
  EXPECT_EQ(out.Colour(0, 0), Black);

  // Runs past the right edge and deltas past the top are clipped, not written.
  Bytes wild = {200, 2, 0, 2, 255, 255, 9, 3, 0, 1};
  Buffer clipped(3, 2, 3);
  EXPECT_EQ(Convert(MakeDib(3, 2, 8, DibRle8, FourColourTable, 4), wild, clipped), 1);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(clipped.Colour(x, 1), Green);
}

// The picture in a buffer, top row first, one letter a pixel: K black, R red, G green,
// B blue, W white, ? anything else.
std::vector<std::string> Picture(Buffer& out) {
  std::vector<std::string> rows;
  for (int y = 0; y < out.Height; ++y) {
    std::string row;
    for (int x = 0; x < out.Width; ++x) {
      switch (out.Colour(x, y)) {
        case Black: row += 'K'; break;
        case Red: row += 'R'; break;
        case Green: row += 'G'; break;
        case Blue: row += 'B'; break;
        case 0xFFFFFF: row += 'W'; break;
        default: row += '?';
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Every run-length code in one 6 x 4 picture, bottom row first: runs, a literal run that
// needs its padding byte, the end of a row reached early, a delta to the right within a
// row and one that also goes up, and the end of the bitmap before the top row is full,
// with a run after it that must not be drawn. The pictures are worked out by hand from the
// format (ImageMagick 6.9.11 reads both files the same way): a pixel that no code reaches
// keeps the buffer's zero bytes.
TEST(DibConversion, RunLengthCodesPutEveryPixelWhereTheFormatSays) {
  Bytes palette = FourColourTable;
  palette.insert(palette.end(), {0xFF, 0xFF, 0xFF, 0});  // 4: white
  struct Case {
    const char* Name;
    int Bits;
    uint32_t Compression;
    Bytes Data;
    std::vector<std::string> Picture;
  } cases[] = {
      {"RLE8", 8, DibRle8,
       {2, 1, 0, 3, 2, 3, 4, 0, 1, 2, 0, 0,  // R R, literal G B W and a pad byte, G; end of row
        1, 3, 0, 2, 2, 0, 1, 1, 0, 0,        // B, 2 to the right, R; end of row early
        0, 2, 2, 1,                          // 2 to the right and 1 up: the row stays empty
        2, 4, 0, 1, 3, 1},                   // W W; end of bitmap; R R R not drawn
       {"KKWWKK", "KKKKKK", "BKKRKK", "RRGBWG"}},
      {"RLE4", 4, DibRle4,
       {0, 5, 0x11, 0x23, 0x40, 0, 1, 0x20, 0, 0,  // literal R R G B W and a pad byte, G
        3, 0x31, 0, 2, 1, 0, 1, 0x10, 0, 0,        // B R B alternating, 1 to the right, R
        0, 2, 3, 1,                                // 3 to the right and 1 up
        2, 0x44, 0, 1, 4, 0x12},                   // W W; end of bitmap; R G R G not drawn
       {"KKKWWK", "KKKKKK", "BRBKRK", "RRGBWG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Buffer out(6, 4, 3);
    EXPECT_EQ(Convert(MakeDib(6, 4, c.Bits, c.Compression, palette, 5), c.Data, out), 1);
    EXPECT_EQ(Picture(out), c.Picture);
  }
}

TEST(DibConversion, UnknownLayoutsLeaveTheBufferAlone) {
  struct Case {
    int bits;
    uint32_t compression;
    int32_t height;
  } cases[] = {{24, 4, 1}, {8, 5, 1}, {2, 0, 1}, {8, DibRle8, -1}, {24, DibBitFields, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * 100 + c.compression);
    Buffer out(1, 1, 3);
    std::memset(out.Pixels.data(), 0xAA, out.Pixels.size());
    Bytes dib = MakeDib(1, c.height, c.bits, c.compression, Bytes(1024, 0));
    EXPECT_EQ(Convert(dib, Bytes(64, 0x55), out), 0);
    EXPECT_EQ(out.Colour(0, 0), 0xAAAAAAu);
  }
}

TEST(DibConversion, ColourTableLengths) {
  DibFormat f;
  Bytes dib = MakeDib(1, 1, 4, DibUncompressed, Bytes(64, 0));
  Put32(dib, 32, 1000);  // more colours used than 4 bits can index, and than the data holds
  EXPECT_EQ(ReadDibHeader(dib.data(), dib.size(), f), 1);
  EXPECT_EQ(f.PaletteEntries, 16);
  Put32(dib, 32, 2);
  ASSERT_EQ(ReadDibHeader(dib.data(), dib.size(), f), 1);
  EXPECT_EQ(f.PaletteEntries, 2);
  Put32(dib, 32, 0);  // the full table of 16 entries, one byte short of it here
  EXPECT_EQ(ReadDibHeader(dib.data(), 40 + 63, f), 0);
}

TEST(DibConversion, PixelDataBoundBeforeAnyBuffer) {
  DibFormat f;
  Bytes dib = MakeDib(5, 3, 24, DibUncompressed);
  ASSERT_EQ(ReadDibHeader(dib.data(), dib.size(), f), 1);
  EXPECT_EQ(DibPixelDataFits(f, 16 * 2 + 15), 1) << "the last row may lack its padding";
  EXPECT_EQ(DibPixelDataFits(f, 16 * 2 + 14), 0);
  Bytes rle = MakeDib(30000, 30000, 8, DibRle8, Bytes(1024, 0));
  ASSERT_EQ(ReadDibHeader(rle.data(), rle.size(), f), 1);
  EXPECT_EQ(DibPixelDataFits(f, 1000), 0);
  EXPECT_EQ(DibPixelDataFits(f, 30000ull * 30000 / CompressedPixelsPerByte), 1);
}

Bytes PngOfIcon() {
  Bytes icon = ReadBytes(TestDataPath("texture/six_png.ico"));
  return Bytes(icon.begin() + 22, icon.end());
}

TEST(IconCheck, PngEntriesAreDecodedWhole) {
  Bytes png = PngOfIcon();
  IconImageInfo info;
  ASSERT_EQ(CheckIconImage(png.data(), png.size(), 32767, info), 1);
  EXPECT_EQ(info.Width, 256);
  EXPECT_EQ(info.Height, 256);
  EXPECT_EQ(info.Depth, 8);
  EXPECT_EQ(CheckIconImage(png.data(), png.size(), 255, info), 0) << "larger than allowed";
  EXPECT_EQ(CheckIconImage(png.data(), png.size() - 13, 32767, info), 0) << "without its end";
  Bytes damaged = png;
  size_t idat = 0;
  while (idat + 4 < damaged.size() && std::memcmp(&damaged[idat], "IDAT", 4) != 0) ++idat;
  ASSERT_LT(idat + 10, damaged.size());
  damaged[idat + 10] ^= 0x40;  // inside the image data: its checksum fails
  EXPECT_EQ(CheckIconImage(damaged.data(), damaged.size(), 32767, info), 0);
}

TEST(IconCheck, BmpEntriesNeedTheirColoursAndMask) {
  // 8 x 8 at 24 bits: 8 rows of 24 bytes, then 8 mask rows of 4 bytes.
  Bytes entry = MakeDib(8, 16, 24, DibUncompressed, Bytes(8 * 24 + 8 * 4, 0));
  IconImageInfo info;
  ASSERT_EQ(CheckIconImage(entry.data(), entry.size(), 32767, info), 1);
  EXPECT_EQ(info.Width, 8);
  EXPECT_EQ(info.Height, 8);
  EXPECT_EQ(info.Depth, 24);
  EXPECT_EQ(CheckIconImage(entry.data(), entry.size() - 1, 32767, info), 0);
  Bytes core = {12, 0, 0, 0, 8, 0, 16, 0, 1, 0, 24, 0};
  core.resize(12 + 8 * 24 + 32, 0);
  EXPECT_EQ(CheckIconImage(core.data(), core.size(), 32767, info), 0);
  Bytes rle = MakeDib(8, 16, 8, DibRle8, Bytes(2048, 0));
  EXPECT_EQ(CheckIconImage(rle.data(), rle.size(), 32767, info), 0);
}

// Source pixel colours of a tiling test: a distinct value per position.
uint32_t SourceColour(int x, int y) { return 0x010203u * uint32_t(1 + x + 10 * y); }

TEST(PatternTiling, RepeatsFromTheTopLeftAcrossAndDown) {
  struct Case {
    int sw, sh, sbpp, dw, dh;
  } cases[] = {{3, 2, 3, 7, 5}, {4, 4, 4, 2, 3}, {1, 1, 3, 5, 2}, {5, 3, 4, 640, 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw * 100 + c.dw);
    Buffer src(c.sw, c.sh, c.sbpp);
    for (int y = 0; y < c.sh; ++y) {
      for (int x = 0; x < c.sw; ++x) {
        uint32_t v = SourceColour(x, y);
        uint8_t* p = src.At(x, y);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
      }
    }
    Buffer dst(c.dw, c.dh, 4);
    TileBitmapPattern(src.Pixels.data(), c.sw, c.sh, src.Pitch, c.sbpp, dst.Pixels.data(), c.dw,
                      c.dh, dst.Pitch);
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) {
        ASSERT_EQ(dst.Colour(x, y), SourceColour(x % c.sw, y % c.sh) & 0xFFFFFF) << x << "," << y;
        ASSERT_EQ(dst.At(x, y)[3], 255);
      }
    }
  }
}

TEST(PatternTiling, EmptySourceOrDestinationDoesNothing) {
  Buffer dst(2, 2, 4);
  uint8_t src[4] = {1, 2, 3, 4};
  TileBitmapPattern(src, 0, 1, 4, 3, dst.Pixels.data(), 2, 2, dst.Pitch);
  TileBitmapPattern(src, 1, 1, 4, 3, dst.Pixels.data(), 2, 0, dst.Pitch);
  TileBitmapPattern(nullptr, 1, 1, 4, 3, dst.Pixels.data(), 2, 2, dst.Pitch);
  for (uint8_t b : dst.Pixels) EXPECT_EQ(b, 0);
}

}  // namespace
