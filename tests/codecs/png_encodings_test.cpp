// The fast and small PNG encodings through the encoder registry: every picture decodes,
// by libpng's own reader, to the pixels it was made of, whatever colours, greys or alphas
// it holds, and every chunk is whole (its CRC checked here with zlib).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/png_encoder.h"
#include "codecs/png_encodings.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Big32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The chunk types of a file whose signature, lengths and CRCs are right; empty otherwise.
std::vector<std::string> WholeChunks(const Bytes& file) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::string> types;
  if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) return {};
  for (size_t at = 8; at < file.size();) {
    if (file.size() - at < 12) return {};
    const uint32_t length = Big32(&file[at]);
    if (file.size() - at - 12 < length) return {};
    if (uint32_t(crc32(0, &file[at + 4], 4 + length)) != Big32(&file[at + 8 + length])) return {};
    types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    at += 12 + length;
  }
  return types;
}

// A picture in memory as the image model holds it: rows of blue, green, red (, alpha).
struct Pixels {
  int32_t Width, Height, BytesPerPixel, Pitch;
  Bytes Memory;
  Pixels(int32_t w, int32_t h, int32_t bpp)
      : Width(w), Height(h), BytesPerPixel(bpp), Pitch((w * bpp + 3) / 4 * 4),
        Memory(size_t(Pitch) * size_t(h), 0) {}
  uint8_t* At(int32_t memoryRow, int32_t x) {
    return &Memory[size_t(memoryRow) * size_t(Pitch) + size_t(x) * size_t(BytesPerPixel)];
  }
};

// The RGBA bytes, top row first, that the picture must decode to.
Bytes ExpectedRgba(Pixels& p, bool bottomUp) {
  Bytes rgba;
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) {
      const uint8_t* s = p.At(bottomUp ? p.Height - 1 - y : y, x);
      rgba.insert(rgba.end(), {s[2], s[1], s[0], uint8_t(p.BytesPerPixel == 4 ? s[3] : 255)});
    }
  return rgba;
}

struct Case {
  const char* Name;
  int32_t Width, Height, BytesPerPixel;
  bool BottomUp;
  void (*Paint)(Pixels&);
};

void OneHalfTransparentPixel(Pixels& p) { std::memcpy(p.At(0, 0), "\x10\x20\x30\x80", 4); }
// n distinct colours with alphas (around a palette's room of 256), the rest transparent.
template <int N>
void DistinctColours(Pixels& p) {
  for (int i = 0; i < N; ++i) {
    uint8_t* s = p.At(i / p.Width, i % p.Width);
    s[0] = uint8_t(i), s[1] = uint8_t(i >> 8), s[2] = 7;
    if (p.BytesPerPixel == 4) s[3] = uint8_t(255 - i % 3);
  }
}
void GreyWithAlpha(Pixels& p) {
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) {
      const uint8_t v = uint8_t(x * 13 + y * 7);
      uint8_t* s = p.At(y, x);
      s[0] = s[1] = s[2] = v;
      s[3] = uint8_t(x * y);
    }
}
void Noise(Pixels& p) {
  std::mt19937 random(19);
  for (uint8_t& b : p.Memory) b = uint8_t(random());
}
void OpaqueGradient(Pixels& p) {
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) {
      uint8_t* s = p.At(y, x);
      s[0] = uint8_t(x), s[1] = uint8_t(y), s[2] = uint8_t(x + y);
      if (p.BytesPerPixel == 4) s[3] = 255;
    }
}
// Rows that repeat the row above but for a step: what the Up filter serves.
void Stripes(Pixels& p) {
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) {
      uint8_t* s = p.At(y, x);
      s[0] = uint8_t(3 * y + (x % 37)), s[1] = uint8_t(x * x), s[2] = uint8_t(y / 4), s[3] = uint8_t(x % 7 ? 255 : 0);
    }
}

// Glyph-like discs filled with a tile 8 pixels wide whose rows go a, b, b, a, as a
// mirrored texture's do, transparent black around them: rows that repeat the row above
// but where an outline crosses, and rows that do not.
void TiledDiscs(Pixels& p) {
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) {
      const int32_t dx = x % 24 - 12, dy = y - p.Height / 2, d2 = dx * dx + dy * dy;
      const int32_t tileRow = (y % 4 == 1 || y % 4 == 2) ? 1 : 0, tileRows = y / 4;
      if (d2 >= 121) continue;
      uint8_t* s = p.At(y, x);
      s[0] = uint8_t(40 * (x % 8) + tileRow), s[1] = uint8_t(17 * tileRows), s[2] = uint8_t(x % 8 * tileRow);
      s[3] = uint8_t(d2 < 81 ? 255 : 255 - 6 * (d2 - 81));
    }
}

// libpng's reading of a file: the case's size and the pixels expected.
void ExpectDecodesTo(const std::string& file, const Case& c, const Bytes& expected) {
  int width = 0, height = 0;
  Bytes rgba;
  ASSERT_TRUE(DecodePng(file, width, height, rgba));
  EXPECT_EQ(width, c.Width);
  EXPECT_EQ(height, c.Height);
  EXPECT_TRUE(rgba == expected) << "the pixels differ";
}

}  // namespace

TEST(PngEncodings, EveryPictureDecodesToItsOwnPixels) {
  RegisterPngEncoder();
  RegisterPngEncodings();
  const Case cases[] = {
      {"1 x 1, half transparent", 1, 1, 4, true, OneHalfTransparentPixel},
      {"256 colours: a palette", 40, 7, 4, true, DistinctColours<256>},
      {"257 colours: none", 40, 7, 4, true, DistinctColours<257>},
      {"256 opaque colours, 24 bits", 16, 16, 3, true, DistinctColours<256>},
      {"grey with alpha", 33, 9, 4, true, GreyWithAlpha},
      {"opaque RGBA", 21, 5, 4, false, OpaqueGradient},
      {"24-bit gradient, rows top first", 300, 40, 3, false, OpaqueGradient},
      {"noise", 317, 211, 4, true, Noise},
      {"stripes", 500, 120, 4, true, Stripes},
      {"tiled discs", 700, 60, 4, true, TiledDiscs},
      // fast compresses the halves of these apart: the first half empty, one row each,
      // and halves of many blocks.
      {"one row of noise", 40000, 1, 4, true, Noise},
      {"two rows of stripes", 20000, 2, 4, false, Stripes},
      {"large tiled discs", 1500, 181, 4, true, TiledDiscs},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    Pixels p(c.Width, c.Height, c.BytesPerPixel);
    c.Paint(p);
    const Bytes expected = ExpectedRgba(p, c.BottomUp);
    Bytes fast;
    for (int32_t encoding : {int32_t(PngFast), PngFast | PngSecondThread, int32_t(PngSmall)}) {
      SCOPED_TRACE(std::string(c.Name) + (encoding == PngFast ? ", fast" : encoding == PngSmall ? ", small" : ", fast on two threads"));
      const std::string file = folder.File("p.png");
      ASSERT_TRUE(EncodeRasterImage(file, p.Memory.data(), PngEncoderTag, c.Width, c.Height, p.Pitch,
                                    8 * c.BytesPerPixel, c.BottomUp ? RowsBottomUp : 0, encoding, -1));
      const Bytes bytes = ReadBytes(file);
      const std::vector<std::string> chunks = WholeChunks(bytes);
      ASSERT_GE(chunks.size(), 3u);
      EXPECT_EQ(chunks.front(), "IHDR");
      EXPECT_EQ(chunks.back(), "IEND");
      for (const std::string& type : chunks)
        EXPECT_TRUE(type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" || type == "IEND") << type;
      ExpectDecodesTo(file, c, expected);
      // The same pixels give the same bytes.
      ASSERT_TRUE(EncodeRasterImage(file, p.Memory.data(), PngEncoderTag, c.Width, c.Height, p.Pitch,
                                    8 * c.BytesPerPixel, c.BottomUp ? RowsBottomUp : 0, encoding, -1));
      EXPECT_TRUE(ReadBytes(file) == bytes);
      // A second thread does not change them.
      if (encoding == PngFast) fast = bytes;
      if (encoding == (PngFast | PngSecondThread)) {
        EXPECT_TRUE(bytes == fast);
      }
    }
  }
}

// A size the format cannot hold writes no file, as the window's encoder refuses it.
TEST(PngEncodings, AnEmptyPictureWritesNothing) {
  RegisterPngEncoder();
  RegisterPngEncodings();
  TempFolder folder;
  uint8_t pixel[4] = {1, 2, 3, 4};
  for (int32_t encoding : {int32_t(PngFast), int32_t(PngSmall)})
    for (auto size : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, 1}}) {
      EXPECT_FALSE(EncodeRasterImage(folder.File("e.png"), pixel, PngEncoderTag, size.first, size.second, 4, 32,
                                     RowsBottomUp, encoding, -1));
      EXPECT_TRUE(ListFolder(folder.Path).empty());
    }
}

// Every row filter alone, the per-row choice, and the palette forced on and off, in both
// encodings (each at its own level): each of the encoder's paths, not only those
// its own trials pick for a picture, decodes by libpng to the picture's pixels. Pictures
// of 1, 2, 3 and 4 bytes a pixel (palette, grey and alpha, RGB, RGBA) put each filter's
// left neighbour at every distance.
TEST(PngEncodings, EveryFilterAndPaletteChoiceDecodesToThePixels) {
  const Case cases[] = {
      {"256 colours", 40, 7, 4, true, DistinctColours<256>},
      {"grey with alpha", 33, 9, 4, true, GreyWithAlpha},
      {"opaque gradient", 21, 6, 3, false, OpaqueGradient},
      {"stripes", 50, 12, 4, true, Stripes},
      {"one column of noise", 1, 17, 4, true, Noise},
      {"tiled discs", 72, 30, 4, false, TiledDiscs},
  };
  TempFolder folder;
  const std::string file = folder.File("p.png");
  for (const Case& c : cases) {
    Pixels p(c.Width, c.Height, c.BytesPerPixel);
    c.Paint(p);
    const Bytes expected = ExpectedRgba(p, c.BottomUp);
    for (int32_t encoding : {int32_t(PngFast), int32_t(PngSmall)})
      for (int32_t strategy = EncodingsOwnStrategy; strategy <= LastStrategy; ++strategy)
        for (PaletteUse palette : {AlwaysPalette, NoPalette}) {
          SCOPED_TRACE(std::string(c.Name) + (encoding == PngFast ? ", fast" : ", small") + ", strategy " +
                       std::to_string(strategy) + (palette == NoPalette ? ", no palette" : ", palette"));
          Bytes bytes;
          ASSERT_TRUE(EncodeCompactPngAs(p.Memory.data(), c.Width, c.Height, p.Pitch,
                                         c.BottomUp ? RowsBottomUp : 0, c.BytesPerPixel, encoding,
                                         strategy, palette, bytes));
          ASSERT_FALSE(WholeChunks(bytes).empty());
          WriteBytes(file, bytes);
          ExpectDecodesTo(file, c, expected);
        }
  }
  // A picture whose halves fast compresses apart, through each of fast's paths.
  const Case large{"large stripes", 700, 60, 4, true, Stripes};
  Pixels p(large.Width, large.Height, large.BytesPerPixel);
  large.Paint(p);
  const Bytes expected = ExpectedRgba(p, large.BottomUp);
  for (int32_t strategy = EncodingsOwnStrategy; strategy <= LastStrategy; ++strategy) {
    SCOPED_TRACE(std::string(large.Name) + ", fast, strategy " + std::to_string(strategy));
    Bytes bytes;
    ASSERT_TRUE(EncodeCompactPngAs(p.Memory.data(), large.Width, large.Height, p.Pitch, RowsBottomUp,
                                   large.BytesPerPixel, PngFast | PngSecondThread, strategy, NoPalette,
                                   bytes));
    WriteBytes(file, bytes);
    ExpectDecodesTo(file, large, expected);
  }
  const uint8_t pixel[4] = {1, 2, 3, 4};
  Bytes bytes;
  for (int32_t strategy : {EncodingsOwnStrategy - 1, LastStrategy + 1})
    EXPECT_FALSE(EncodeCompactPngAs(pixel, 1, 1, 4, 0, 4, PngFast, strategy, NoPalette, bytes));
}

// The filter type of each row of a file's image data; empty when the data is not one
// whole zlib stream of that many rows.
Bytes RowFilters(const Bytes& file, size_t rowBytes, size_t rows) {
  Bytes data;
  for (size_t at = 8; at + 12 <= file.size(); at += 12 + Big32(&file[at])) {
    const uint8_t* chunk = &file[at];
    if (std::memcmp(chunk + 4, "IDAT", 4) == 0) data.insert(data.end(), chunk + 8, chunk + 8 + Big32(chunk));
  }
  Bytes inflated((rowBytes + 1) * rows + 1);
  uLongf size = uLongf(inflated.size());
  if (uncompress(inflated.data(), &size, data.data(), uLong(data.size())) != Z_OK ||
      size != (rowBytes + 1) * rows)
    return {};
  Bytes filters;
  for (size_t r = 0; r < rows; ++r) filters.push_back(inflated[r * (rowBytes + 1)]);
  return filters;
}

// Up serves a row in which fewer than three quarters of the pixels that are not
// transparent black differ from the row above, None the others: one row equal to the one
// above, one with nearly half of those pixels changed (as outlines change them), and rows
// with nearly all of them changed.
TEST(PngEncodings, RowsThatRepeatTheRowAboveAreFilteredUp) {
  constexpr int32_t Width = 64;
  Pixels p(Width, 5, 4);
  std::mt19937 random(7);
  for (int32_t y : {0, 2})
    for (int32_t x = 0; x < Width; ++x)
      if (x % 5 != 0)  // every fifth pixel transparent black
        for (int c = 0; c < 4; ++c) p.At(y, x)[c] = uint8_t(random() | 1);
  std::memcpy(p.At(1, 0), p.At(0, 0), Width * 4);
  std::memcpy(p.At(3, 0), p.At(2, 0), Width * 4);
  for (int32_t x = 0; x < 26; ++x) p.At(3, x)[1] ^= 0x40;  // 26 of its 57 not transparent black
  std::memcpy(p.At(4, 0), p.At(3, 0), Width * 4);
  for (int32_t x = 0; x < 56; ++x) p.At(4, x)[3] ^= 0x40;  // 56 of its 63
  Bytes file;
  ASSERT_TRUE(EncodeCompactPngAs(p.Memory.data(), Width, 5, p.Pitch, 0, 4, PngFast, UpWhereRowsRepeat,
                                 NoPalette, file));
  EXPECT_EQ(RowFilters(file, 4 * Width, 5), (Bytes{0, 2, 0, 2, 0}));
  TempFolder folder;
  WriteBytes(folder.File("p.png"), file);
  ExpectDecodesTo(folder.File("p.png"), {"repeated rows", Width, 5, 4, false, nullptr}, ExpectedRgba(p, false));
}

// fast takes Up for the rows that repeat the row above, and None for the others, without
// a trial where rows recur (a tiled texture's label); where no row repeats, the filters
// for every row are tried, and on a picture whose every row steps evenly from the one
// above Up is the one: each of its rows becomes the same few bytes.
TEST(PngEncodings, FastTriesOtherFiltersOnlyWhereNoRowRecurs) {
  Pixels discs(700, 60, 4);
  TiledDiscs(discs);
  Bytes own, repeated;
  ASSERT_TRUE(EncodeCompactPngAs(discs.Memory.data(), 700, 60, discs.Pitch, 0, 4, PngFast,
                                 EncodingsOwnStrategy, NoPalette, own));
  ASSERT_TRUE(EncodeCompactPngAs(discs.Memory.data(), 700, 60, discs.Pitch, 0, 4, PngFast,
                                 UpWhereRowsRepeat, NoPalette, repeated));
  EXPECT_TRUE(own == repeated);
  const Bytes filters = RowFilters(own, 4 * 700, 60);
  EXPECT_NE(std::count(filters.begin(), filters.end(), 2), 0);
  EXPECT_NE(std::count(filters.begin(), filters.end(), 0), 0);

  Pixels steps(300, 40, 4);
  std::mt19937 random(3);
  for (int32_t x = 0; x < 300; ++x)
    for (int c = 0; c < 3; ++c) steps.At(0, x)[c] = uint8_t(random());
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 300; ++x) {
      for (int c = 0; c < 3; ++c) steps.At(y, x)[c] = uint8_t(steps.At(0, x)[c] + 3 * y);
      steps.At(y, x)[3] = 255;
    }
  Bytes file;
  ASSERT_TRUE(EncodeCompactPngAs(steps.Memory.data(), 300, 40, steps.Pitch, 0, 4, PngFast,
                                 EncodingsOwnStrategy, NoPalette, file));
  EXPECT_EQ(RowFilters(file, 3 * 300, 40), Bytes(40, 2));  // opaque: RGB, 3 bytes a pixel
}

// A soft shadow: black, its alpha falling off from discs, as --shadow with a blur draws.
void SoftShadow(Pixels& p) {
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) {
      const int32_t dx = x % 60 - 30, dy = y - p.Height / 2, d2 = dx * dx + dy * dy;
      p.At(y, x)[3] = uint8_t(d2 >= 900 ? 0 : (900 - d2) * 128 / 900);
    }
}

// The window's own file, without libpng where the encodings can make it: the very bytes
// that libpng writes for the window (no compact encoder registered), for the pictures
// made here (more than 16 KiB of image data, at most half the pixels opaque) and, still
// libpng's, for those left to it (smaller, mostly opaque, or RGB).
TEST(PngEncodings, ExactIsTheWindowsFileByteForByte) {
  RegisterPngEncoder();
  struct ExactCase {
    Case Picture;
    bool MadeHere;
  };
  const ExactCase cases[] = {
      {{"a soft shadow", 600, 90, 4, true, SoftShadow}, true},
      {{"tiled discs", 700, 60, 4, true, TiledDiscs}, true},
      {{"noise", 317, 211, 4, true, Noise}, true},
      {{"1 x 1, half transparent", 1, 1, 4, true, OneHalfTransparentPixel}, false},
      {{"16 KiB of image data", 63, 64, 4, true, Noise}, false},
      {{"stripes, six pixels in seven opaque", 500, 120, 4, true, Stripes}, false},
      {{"24-bit gradient, rows top first", 300, 40, 3, false, OpaqueGradient}, false},
      {{"24-bit gradient, rows bottom first", 200, 90, 3, true, OpaqueGradient}, false},
  };
  TempFolder folder;
  for (const ExactCase& e : cases) {
    const Case& c = e.Picture;
    SCOPED_TRACE(c.Name);
    Pixels p(c.Width, c.Height, c.BytesPerPixel);
    c.Paint(p);
    const int32_t rowOrder = c.BottomUp ? RowsBottomUp : 0;
    auto save = [&](const std::string& name) {
      const std::string file = folder.File(name);
      EXPECT_TRUE(EncodeRasterImage(file, p.Memory.data(), PngEncoderTag, c.Width, c.Height, p.Pitch,
                                    8 * c.BytesPerPixel, rowOrder, PngExact, -1));
      return ReadBytes(file);
    };
    RegisterCompactPngEncoder(nullptr);
    const Bytes window = save("window.png");
    RegisterPngEncodings();
    EXPECT_TRUE(save("render.png") == window);
    Bytes made;
    EXPECT_EQ(EncodeCompactPng(p.Memory.data(), c.Width, c.Height, p.Pitch, rowOrder,
                               c.BytesPerPixel, PngExact, made),
              e.MadeHere);
    if (e.MadeHere) {
      EXPECT_TRUE(made == window);
    }
  }
}

// The window's file is made here only with the zlib and libpng whose bytes are repeated
// (this system's, Debian 12's zlib 1.2.13 and libpng 1.6): with any other zlib, or a libpng
// of another series, the picture is left to libpng.
TEST(PngEncodings, ExactLeavesOtherLibrariesToLibpng) {
  RegisterPngEncoder();
  Pixels p(600, 90, 4);
  SoftShadow(p);
  TempFolder folder;
  const std::string file = folder.File("window.png");
  RegisterCompactPngEncoder(nullptr);
  ASSERT_TRUE(EncodeRasterImage(file, p.Memory.data(), PngEncoderTag, p.Width, p.Height, p.Pitch, 32,
                                RowsBottomUp, PngExact, -1));
  const PngLibraries running = RunningPngLibraries();
  EXPECT_STREQ(running.Zlib, zlibVersion());
  Bytes made;
  EXPECT_TRUE(EncodeWindowsPng(p.Memory.data(), p.Width, p.Height, p.Pitch, RowsBottomUp, 4, running, made));
  EXPECT_TRUE(made == ReadBytes(file));
  const PngLibraries others[] = {
      {"1.2.12", running.Libpng}, {"1.2.13.1", running.Libpng}, {"1.2.1", running.Libpng},
      {"1.3", running.Libpng},    {"1.3.1", running.Libpng},    {"", running.Libpng},
      {running.Zlib, 10540},      {running.Zlib, 10599},        {running.Zlib, 10700},
  };
  for (const PngLibraries& other : others) {
    SCOPED_TRACE(std::string("zlib ") + other.Zlib + ", libpng " + std::to_string(other.Libpng));
    made = {1};
    EXPECT_FALSE(EncodeWindowsPng(p.Memory.data(), p.Width, p.Height, p.Pitch, RowsBottomUp, 4, other, made));
    EXPECT_TRUE(made.empty());
  }
}
