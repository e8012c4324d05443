// Fonts and text: sizes, face resolution, the metrics, the blend arithmetic, clipping and
// hostile texts, with the fonts installed on the machine (fonts-liberation, fonts-dejavu).
#include "text/fonts_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "text/font_rasteriser.h"
#include "image/open_drawing.h"
#include "tests/font_reference.h"

namespace {

const ColourValue OpaqueWhite = 0xFFFFFFFFu;

uint8_t* PixelAt(int32_t slot, int32_t x, int32_t y) {
  const PixelBuffer* b = BitmapPixelBuffer(RasterImageHandle(slot));
  return b->Pixels + size_t(b->Height - 1 - y) * b->Pitch + size_t(x) * b->BytesPerPixel;
}

const RasterFont* SlotFont(int32_t slot) { return RasterFontOf(FontFaceHandle(slot)); }

// The text measured in a font on a scratch 32-bit image.
struct Measure {
  int32_t Width, Height;
};
Measure MeasureIn(FontHandle font, const std::string& text) {
  CreateRasterImage(5, 640, 200, 32, TransparentBackground);
  BeginDrawing(ImageDrawingTarget(5));
  ApplyDrawingFont(font);
  Measure m{MeasureTextWidth(text), MeasureTextHeight(text)};
  EndDrawing();
  FreeRasterImage(5);
  return m;
}

// White text drawn as the renderer draws it: alpha-blend mode onto a transparent image.
int32_t DrawWhite(int32_t slot, int32_t width, int32_t height, FontHandle font, int32_t x,
                  int32_t y, const std::string& text) {
  CreateRasterImage(slot, width, height, 32, TransparentBackground);
  BeginDrawing(ImageDrawingTarget(slot));
  ApplyDrawingMode(DrawAlphaBlend);
  ApplyDrawingFont(font);
  int32_t end = DrawTextAt(x, y, text, OpaqueWhite, 0);
  EndDrawing();
  return end;
}

class FontsText : public ::testing::Test {
 protected:
  void TearDown() override {
    EndDrawing();
    FreeAllFontFaces();
    FreeAllRasterImages();
    SetDisplayDpi(96);
  }
};

TEST(MulDivRule, RoundsHalvesAwayFromZero) {
  struct Case {
    int32_t A, B, C, Result;
  } cases[] = {
      {64, 96, 72, 85},   {24, 96, 72, 32},      {10, 96, 72, 13},     {11, 96, 72, 15},
      {3, 1, 2, 2},       {-3, 1, 2, -2},        {3, 1, -2, -2},       {-3, -1, -2, -2},
      {5, 1, 3, 2},       {1, 1, 0, -1},         {INT_MAX, 2, 1, -1},  {INT_MIN, 1, -1, -1},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},      {0, 5, 7, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.A, c.B, c.C), c.Result) << c.A << " " << c.B << " " << c.C;
}

TEST_F(FontsText, DisplayDpiIs96UntilSet) {
  EXPECT_EQ(DisplayDpi(), 96);
  SetDisplayDpi(0);
  EXPECT_EQ(DisplayDpi(), 96);
  SetDisplayDpi(120);
  EXPECT_EQ(DisplayDpi(), 120);
  // At 120 dpi 72 points are an em of 120 pixels, as 90 points are at 96.
  ASSERT_NE(OpenFontFace(0, "Arial", 72), 0u);
  int32_t at120 = RasterFontCellHeight(SlotFont(0));
  SetDisplayDpi(96);
  ASSERT_NE(OpenFontFace(0, "Arial", 90), 0u);
  EXPECT_EQ(at120, RasterFontCellHeight(SlotFont(0)));
}

TEST_F(FontsText, DesktopNamesResolveAsFontconfigResolvesThem) {
  ASSERT_NE(OpenFontFace(0, "Arial", 24), 0u);
  EXPECT_EQ(RasterFontFamily(SlotFont(0)), "Liberation Sans");
  ASSERT_NE(OpenFontFace(0, "Times New Roman", 24), 0u);
  EXPECT_EQ(RasterFontFamily(SlotFont(0)), "Liberation Serif");
  // An unknown name and no name at all give a substitute face, not a failure.
  EXPECT_NE(OpenFontFace(0, "No Such Face Anywhere", 24), 0u);
  EXPECT_NE(OpenFontFace(0, "", 24), 0u);
}

TEST_F(FontsText, SizeInPointsGivesTheEmAndCellFromWindowsMetrics) {
  struct Case {
    int32_t Size, Em;
  } cases[] = {{64, 85}, {24, 32}, {10, 13}, {11, 15}};
  for (const Case& c : cases) {
    ASSERT_NE(OpenFontFace(0, "Arial", c.Size), 0u);
    ReferenceFont reference;
    ASSERT_TRUE(reference.Open(RasterFontFile(SlotFont(0)), 0, c.Em, ReferenceRendering{}))
        << reference.Error;
    EXPECT_EQ(RasterFontAscent(SlotFont(0)), reference.Ascent) << c.Size;
    EXPECT_EQ(RasterFontCellHeight(SlotFont(0)), reference.CellHeight()) << c.Size;
  }
}

TEST_F(FontsText, NegativeSizeAsksForACellHeight) {
  // -MulDiv(size, 96, 72) is positive for a negative size: that many pixels of cell.
  for (int32_t size : {-1, -6, -72, -375}) {
    ASSERT_NE(OpenFontFace(0, "Arial", size), 0u) << size;
    EXPECT_EQ(RasterFontCellHeight(SlotFont(0)), -MulDiv(size, 96, 72)) << size;
  }
}

TEST_F(FontsText, SizeZeroGivesTheDefaultHeight) {
  ASSERT_NE(OpenFontFace(0, "Arial", 0), 0u);
  RasterFont* reference = CreateRasterFont("Arial", -ZeroHeightEmPixels);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(RasterFontCellHeight(SlotFont(0)), RasterFontCellHeight(reference));
  ReleaseRasterFont(reference);
}

TEST_F(FontsText, AbsurdSizesGiveNoFontOrASaneOne) {
  // 1536 points are 2048 pixels at 96 dpi, the largest em made; one more point is refused.
  for (int32_t size : {1537, 2000000, INT_MAX, INT_MIN, -1537, -2000000}) {
    EXPECT_EQ(OpenFontFace(0, "Arial", size), 0u) << size;
    EXPECT_FALSE(FontFaceExists(0)) << size;
  }
  ASSERT_NE(OpenFontFace(0, "Arial", 1536), 0u);
  EXPECT_LE(RasterFontCellHeight(SlotFont(0)), MaxFontCellHeight);
  Measure m = MeasureIn(FontFaceHandle(0), "W");
  EXPECT_GT(m.Width, 1000);
  EXPECT_EQ(m.Height, RasterFontCellHeight(SlotFont(0)));
}

TEST_F(FontsText, SlotTableGrowsAndRefusesBadNumbers) {
  EXPECT_EQ(OpenFontFace(-1, "Arial", 24), 0u);
  EXPECT_EQ(OpenFontFace(INT_MAX, "Arial", 24), 0u);
  EXPECT_FALSE(FontFaceExists(-1));
  EXPECT_FALSE(FontFaceExists(1 << 30));
  EXPECT_EQ(FontFaceHandle(1 << 30), 0u);
  FreeFontFace(-7);
  FreeFontFace(1 << 30);

  FontHandle high = OpenFontFace(40, "Arial", 24);
  ASSERT_NE(high, 0u);
  EXPECT_EQ(FontFaceHandle(40), high);
  EXPECT_FALSE(FontFaceExists(41));
  // Refilling a slot replaces its font; a failed refill leaves it empty.
  ASSERT_NE(OpenFontFace(40, "Arial", 30), 0u);
  EXPECT_EQ(OpenFontFace(40, "Arial", 5000), 0u);
  EXPECT_FALSE(FontFaceExists(40));
  ASSERT_NE(OpenFontFace(40, "Arial", 30), 0u);
  FreeFontFace(40);
  EXPECT_FALSE(FontFaceExists(40));
  EXPECT_EQ(FontFaceHandle(40), 0u);
}

TEST_F(FontsText, NothingHappensWithoutAnOpenDrawing) {
  ASSERT_NE(OpenFontFace(0, "Arial", 24), 0u);
  ApplyDrawingFont(FontFaceHandle(0));
  EXPECT_EQ(MeasureTextWidth("Glimmet"), 0);
  EXPECT_EQ(MeasureTextHeight("Glimmet"), 0);
  EXPECT_EQ(DrawTextAt(5, 5, "Glimmet", OpaqueWhite, 0), 0);
}

TEST_F(FontsText, DrawingBeginsWithTheDefaultFontAndARaster) {
  RasterFont* reference = CreateRasterFont("sans-serif", 0);
  ASSERT_NE(reference, nullptr);
  CreateRasterImage(0, 300, 40, 32, TransparentBackground);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(0)));
  EXPECT_EQ(MeasureTextHeight("x"), RasterFontCellHeight(reference));
  TextLine line;
  ASSERT_TRUE(LayOutText(reference, "Glimmet", line));
  EXPECT_EQ(MeasureTextWidth("Glimmet"), line.Width);
  EXPECT_EQ(OpenDrawing.Text.TextRasterWidth, 300);
  EXPECT_EQ(OpenDrawing.Text.TextRasterHeight, 50);  // a small cell + 20 is under 50
  EndDrawing();
  EXPECT_EQ(OpenDrawing.Text.TextRasterHeight, 0);
  EXPECT_TRUE(OpenDrawing.Text.TextRaster.empty());
  EXPECT_EQ(OpenDrawing.Text.Font, 0u);
  ReleaseRasterFont(reference);
}

TEST_F(FontsText, RasterFitsTheCellOfHgAndNeverShrinks) {
  ASSERT_NE(OpenFontFace(0, "Arial", 64), 0u);
  ASSERT_NE(OpenFontFace(1, "Arial", 10), 0u);
  CreateRasterImage(0, 120, 10, 32, TransparentBackground);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(0)));
  ApplyDrawingFont(FontFaceHandle(0));
  const int32_t tall = RasterFontCellHeight(SlotFont(0)) + 20;
  EXPECT_EQ(OpenDrawing.Text.TextRasterHeight, tall);
  EXPECT_EQ(OpenDrawing.Text.TextRasterWidth, 120);
  DrawTextAt(0, 0, "x", MakeRGBA(255, 255, 255, 255), 0);
  EXPECT_EQ(OpenDrawing.Text.TextRaster.size(), size_t(3 * 120 * tall));
  ApplyDrawingFont(FontFaceHandle(1));
  EXPECT_EQ(OpenDrawing.Text.TextRasterHeight, tall);
  EXPECT_EQ(MeasureTextHeight("x"), RasterFontCellHeight(SlotFont(1)));
  EndDrawing();
}

TEST_F(FontsText, EmptyTextMeasuresNothingAndEveryOtherTextOneCell) {
  ASSERT_NE(OpenFontFace(0, "Arial", 64), 0u);
  Measure empty = MeasureIn(FontFaceHandle(0), "");
  EXPECT_EQ(empty.Width, 0);
  EXPECT_EQ(empty.Height, 0);
  const int32_t cell = RasterFontCellHeight(SlotFont(0));
  for (const char* text : {"a", ".", "Hg", "Glimmet", " ", "\xc3\xa9\xcc\x81", "\xff"})
    EXPECT_EQ(MeasureIn(FontFaceHandle(0), text).Height, cell) << text;
}

// Texts of several faces and sizes whose placement the face's own numbers fix: no kerned
// pair, no ligature. The em of each size is the one -MulDiv(size, 96, 72) asks for.
struct PlacedText {
  const char* Family;
  int32_t Size, Em;
  const char* Text;
  int32_t X, Y;  // where the cell's top-left is drawn on a 240 x 110 image
};
const PlacedText PlacedTexts[] = {
    {"Liberation Sans", 64, 85, "Glimmet", 4, 3},
    {"Liberation Serif", 24, 32, "Hamlet", 9, 6},
    {"DejaVu Sans", 11, 15, "qpjd|", 3, 80},
    {"DejaVu Serif", 40, 53, "Rif", 17, 21},  // the hook of f passes its advance
    {"Liberation Sans", 64, 85, "jQ", -10, -7},  // cut at the left and top edges
    {"Liberation Serif", 64, 85, "Wjy", 160, 40},  // cut at the right and bottom edges
};

TEST_F(FontsText, UprightWidthIsTheSumOfTheFacesAdvances) {
  for (const PlacedText& c : PlacedTexts) {
    ASSERT_NE(OpenFontFace(0, c.Family, c.Size), 0u) << c.Family;
    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(c.Family, c.Em)) << reference.Error;
    const int32_t advance = reference.Advance(c.Text);
    ASSERT_GT(advance, 0) << reference.Error;
    const Measure m = MeasureIn(FontFaceHandle(0), c.Text);
    EXPECT_EQ(m.Width, advance) << c.Family << " " << c.Text;
    EXPECT_EQ(m.Height, reference.CellHeight()) << c.Family << " " << c.Text;
  }
  // The face's own kerning places V closer to A than their two widths.
  ASSERT_NE(OpenFontFace(0, "Arial", 64), 0u);
  const FontHandle f = FontFaceHandle(0);
  EXPECT_LT(MeasureIn(f, "AV").Width, MeasureIn(f, "A").Width + MeasureIn(f, "V").Width);
}

// A rendering lays its text out once and keeps the line; a font made after the old one
// went (often at the same address) or another text must never get the kept line. Each
// width is the face's own advances read with FreeType.
TEST_F(FontsText, KeptLineNeverOutlivesItsFontOrText) {
  const struct {
    const char* Family;
    int32_t Size, Em;
    const char* Text;
  } steps[] = {
      {"Liberation Sans", 64, 85, "Hamlet"}, {"DejaVu Sans", 64, 85, "Hamlet"},
      {"DejaVu Sans", 24, 32, "Hamlet"},     {"DejaVu Sans", 24, 32, "Glimmet"},
      {"Liberation Sans", 64, 85, "Hamlet"},
  };
  ReferenceFont serif;
  ASSERT_TRUE(serif.Match("Liberation Serif", 32)) << serif.Error;
  ASSERT_NE(OpenFontFace(1, "Liberation Serif", 24), 0u);
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.Family) + " " + step.Text);
    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(step.Family, step.Em)) << reference.Error;
    const int32_t advance = reference.Advance(step.Text);
    ASSERT_GT(advance, 0) << reference.Error;
    FreeFontFace(0);
    ASSERT_NE(OpenFontFace(0, step.Family, step.Size), 0u);
    CreateRasterImage(5, 640, 200, 32, TransparentBackground);
    BeginDrawing(ImageDrawingTarget(5));
    ApplyDrawingFont(FontFaceHandle(0));
    EXPECT_EQ(MeasureTextWidth(step.Text), advance);
    MeasureTextWidth("x");  // another text between the measure and the draw
    EXPECT_EQ(DrawTextAt(0, 0, step.Text, OpaqueWhite, 0), advance);
    // The same text in another font that lives beside it.
    ApplyDrawingFont(FontFaceHandle(1));
    EXPECT_EQ(MeasureTextWidth(step.Text), serif.Advance(step.Text));
    EndDrawing();
    FreeRasterImage(5);
  }
}

// Every pixel of the image: the coverage FreeType gives each glyph at its place, inside
// the cell drawn at (X, Y), and nothing anywhere else.
TEST_F(FontsText, GlyphsLandWhereTheFaceSaysWithFreeTypesCoverage) {
  constexpr int32_t W = 240, H = 110;
  int cut = 0;  // glyph pixels outside the cell, which must not be drawn
  for (const PlacedText& c : PlacedTexts) {
    ASSERT_NE(OpenFontFace(0, c.Family, c.Size), 0u) << c.Family;
    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(c.Family, c.Em)) << reference.Error;
    const int32_t cx = reference.Advance(c.Text), cy = reference.CellHeight();
    ReferenceRaster expected(W, H);
    ASSERT_TRUE(reference.Draw(c.Text, c.X, c.Y, expected)) << reference.Error;

    EXPECT_EQ(DrawWhite(1, W, H, FontFaceHandle(0), c.X, c.Y, c.Text), c.X + cx);
    int lit = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const bool inCell = x >= c.X && x < c.X + cx && y >= c.Y && y < c.Y + cy;
        const uint8_t k = inCell ? expected.Coverage(x, y) : 0;
        const uint8_t* p = PixelAt(1, x, y);
        const uint8_t colour = k ? 255 : 0;
        ASSERT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{colour, colour, colour, k}))
            << c.Family << " " << c.Text << " at " << x << "," << y;
        lit += k > 0;
        cut += !inCell && expected.Coverage(x, y) > 0;
      }
    EXPECT_GT(lit, 20) << c.Family << " " << c.Text;
    FreeRasterImage(1);
  }
  EXPECT_GT(cut, 0) << "some ink past the advance of a last glyph";
}

TEST_F(FontsText, FontsOfOneFileKeepTheirOwnSizes) {
  // Fonts made from the same file share its face; each must still shape and render at
  // its own size, whichever was made or used last.
  ASSERT_NE(OpenFontFace(0, "Arial", 64), 0u);
  const Measure big = MeasureIn(FontFaceHandle(0), "Glimmet");
  DrawWhite(2, big.Width, big.Height, FontFaceHandle(0), 0, 0, "Glimmet");
  ASSERT_NE(OpenFontFace(1, "Arial", 10), 0u);
  const Measure small = MeasureIn(FontFaceHandle(1), "Glimmet");
  EXPECT_LT(small.Width * 3, big.Width);
  EXPECT_EQ(MeasureIn(FontFaceHandle(0), "Glimmet").Width, big.Width);
  DrawWhite(3, big.Width, big.Height, FontFaceHandle(0), 0, 0, "Glimmet");
  const PixelBuffer* before = BitmapPixelBuffer(RasterImageHandle(2));
  const PixelBuffer* after = BitmapPixelBuffer(RasterImageHandle(3));
  EXPECT_EQ(std::memcmp(before->Pixels, after->Pixels, size_t(before->Pitch) * before->Height), 0);
  EXPECT_EQ(MeasureIn(FontFaceHandle(1), "Glimmet").Width, small.Width);
}

TEST_F(FontsText, WhiteOnTransparentGivesOnlyCoverageAsAlpha) {
  ASSERT_NE(OpenFontFace(0, "Arial", 64), 0u);
  Measure m = MeasureIn(FontFaceHandle(0), "Glimmet");
  EXPECT_EQ(DrawWhite(0, m.Width, m.Height, FontFaceHandle(0), 0, 0, "Glimmet"), m.Width);
  int full = 0, partial = 0;
  for (int32_t y = 0; y < m.Height; ++y)
    for (int32_t x = 0; x < m.Width; ++x) {
      const uint8_t* p = PixelAt(0, x, y);
      if (p[3] == 0) {
        EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << "," << y;
        continue;
      }
      EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y;
      (p[3] == 255 ? full : partial)++;
    }
  EXPECT_GT(full, 500);
  EXPECT_GT(partial, 0);  // grey antialiasing by default
}

TEST(BlendTextPixel, CoverageArithmetic) {
  struct Case {
    uint8_t Raster[3];  // blue, green, red
    ColourValue Front;
    uint8_t Before[4];
    uint8_t After[4];
  } cases[] = {
      {{255, 255, 255}, OpaqueWhite, {0, 0, 0, 0}, {255, 255, 255, 255}},
      {{128, 128, 128}, OpaqueWhite, {0, 0, 0, 0}, {255, 255, 255, 128}},
      {{0, 1, 2}, OpaqueWhite, {0, 0, 0, 0}, {255, 255, 255, 1}},
      {{0, 1, 1}, OpaqueWhite, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{255, 255, 255}, MakeRGBA(255, 255, 255, 128), {0, 0, 0, 0}, {255, 255, 255, 128}},
      // Over a half-covered black pixel: (0 x 127 x 128 + 255 x 128 x 255) / 48896 = 170,
      // alpha 48896 / 255 = 191.
      {{128, 128, 128}, OpaqueWhite, {0, 0, 0, 128}, {170, 170, 170, 191}},
      // Channels follow the front colour's own: red 200, green 100, blue 0.
      {{255, 255, 255}, MakeRGBA(200, 100, 0, 255), {0, 0, 0, 0}, {0, 100, 200, 255}},
  };
  for (const Case& c : cases) {
    uint8_t pixel[4];
    std::memcpy(pixel, c.Before, 4);
    BlendTextPixel(pixel, 4, DrawAlphaBlend, c.Raster, c.Front);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), std::vector<uint8_t>(c.After, c.After + 4))
        << int(c.Raster[0]) << " " << int(c.Raster[1]) << " " << int(c.Raster[2]) << " "
        << std::hex << c.Front;
  }
}

TEST(BlendTextPixel, OtherModesAndDepthsCountTheTargetOpaque) {
  const uint8_t half[3] = {128, 128, 128};
  // 24 bits: (T x 127 + 255 x 128) / 255 with T = 0 gives 128; the byte after is not touched.
  uint8_t p24[4] = {0, 0, 0, 77};
  BlendTextPixel(p24, 3, DrawAlphaBlend, half, OpaqueWhite);
  EXPECT_EQ(std::vector<uint8_t>(p24, p24 + 4), (std::vector<uint8_t>{128, 128, 128, 77}));
  // 32 bits in the default mode: the colour blends, the alpha byte stays.
  uint8_t p32[4] = {0, 0, 0, 9};
  BlendTextPixel(p32, 4, DrawDefault, half, OpaqueWhite);
  EXPECT_EQ(std::vector<uint8_t>(p32, p32 + 4), (std::vector<uint8_t>{128, 128, 128, 9}));
}

// Pixel (x, y) of slot 1 (width x height) must equal pixel (x - dx, y - dy) of slot 0
// (refWidth x refHeight) where that exists, and be untouched elsewhere.
void ExpectShifted(int32_t width, int32_t height, int32_t refWidth, int32_t refHeight,
                   int32_t dx, int32_t dy) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int64_t sx = int64_t(x) - dx, sy = int64_t(y) - dy;
      uint8_t expected[4] = {0, 0, 0, 0};
      if (sx >= 0 && sy >= 0 && sx < refWidth && sy < refHeight)
        std::memcpy(expected, PixelAt(0, int32_t(sx), int32_t(sy)), 4);
      ASSERT_EQ(std::memcmp(PixelAt(1, x, y), expected, 4), 0) << x << "," << y;
    }
}

TEST_F(FontsText, DrawingIsClippedOnAllFourSides) {
  ASSERT_NE(OpenFontFace(0, "Arial", 64), 0u);
  const FontHandle f = FontFaceHandle(0);
  const Measure m = MeasureIn(f, "Glimmet");
  const int32_t w = m.Width, h = m.Height;
  DrawWhite(0, w, h, f, 0, 0, "Glimmet");
  // Left: the first 10 columns are cut and the end is still x + cx, also on a target
  // narrower than the text, whose raster is as narrow.
  EXPECT_EQ(DrawWhite(1, w, h, f, -10, 0, "Glimmet"), w - 10);
  ExpectShifted(w, h, w, h, -10, 0);
  DrawWhite(1, w - 40, h, f, -10, 0, "Glimmet");
  ExpectShifted(w - 40, h, w, h, -10, 0);
  // Top, right and bottom.
  DrawWhite(1, w, h, f, 0, -7, "Glimmet");
  ExpectShifted(w, h, w, h, 0, -7);
  DrawWhite(1, w, h, f, w - 30, h - 20, "Glimmet");
  ExpectShifted(w, h, w, h, w - 30, h - 20);
  // Wholly outside, also where x + cx would not fit in 32 bits.
  for (int32_t x : {-100000, INT_MIN, INT_MAX - 5, w}) {
    DrawWhite(1, w, h, f, x, 0, "Glimmet");
    ExpectShifted(w, h, w, h, INT_MAX, 0);
  }
  for (int32_t y : {INT_MIN, -h, h, INT_MAX}) {
    DrawWhite(1, w, h, f, 0, y, "Glimmet");
    ExpectShifted(w, h, w, h, INT_MAX, 0);
  }
}

TEST_F(FontsText, HostileTextsDoNotCrash) {
  ASSERT_NE(OpenFontFace(0, "Arial", 64), 0u);
  const std::string long10000(10000, 'W');
  // Invalid bytes, a lone lead byte, a surrogate, beyond U+10FFFF, only combining marks,
  // only spaces, right-to-left Arabic, an emoji.
  const char* const texts[] = {"\xff\xfe\xfd", "\xc3", "a\x80z", "\xed\xa0\x80",
                               "\xf4\x90\x80\x80", "\xcc\x81\xcc\x81\xcc\x81", "     ",
                               "\xe2\x80\x8f\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7",
                               "\xf0\x9f\x98\x80"};
  std::vector<std::string> all(texts, texts + sizeof texts / sizeof *texts);
  all.push_back(long10000);
  all.push_back(std::string("a\0b", 3));
  const int32_t cell = RasterFontCellHeight(SlotFont(0));
  for (const std::string& text : all) {
    Measure m = MeasureIn(FontFaceHandle(0), text);
    EXPECT_GE(m.Width, 0);
    EXPECT_EQ(m.Height, cell);
    DrawWhite(0, 640, cell, FontFaceHandle(0), 3, 0, text);
  }
  EXPECT_GT(MeasureIn(FontFaceHandle(0), "\xff").Width, 0);  // the replacement glyph
  EXPECT_GT(MeasureIn(FontFaceHandle(0), long10000).Width, 100000);
}

TEST_F(FontsText, FreedOrUnknownHandlesAreNeverUsed) {
  ASSERT_NE(OpenFontFace(0, "Arial", 64), 0u);
  CreateRasterImage(0, 400, 120, 32, TransparentBackground);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(0)));
  ApplyDrawingMode(DrawAlphaBlend);
  const int32_t defaultHeight = MeasureTextHeight("x");
  ApplyDrawingFont(12345);
  EXPECT_EQ(MeasureTextHeight("x"), defaultHeight);
  ApplyDrawingFont(FontFaceHandle(0));
  EXPECT_EQ(MeasureTextHeight("x"), RasterFontCellHeight(SlotFont(0)));
  // The selected font goes while the drawing is open: the default font takes over.
  FreeFontFace(0);
  EXPECT_EQ(MeasureTextHeight("x"), defaultHeight);
  EXPECT_GT(DrawTextAt(0, 0, "Glimmet", OpaqueWhite, 0), 0);
  EndDrawing();
}

}  // namespace
