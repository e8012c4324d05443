// Fonts and text: sizes, face resolution, the metrics, the blend arithmetic, clipping and
// hostile texts, with the fonts installed on the machine (fonts-liberation, fonts-dejavu).
#include "text/fonts_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "text/font_rasteriser.h"
#include "image/picture.h"
#include "tests/font_reference.h"

namespace {

const ColourValue OpaqueWhite = 0xFFFFFFFFu;

constexpr int32_t Dpi = StandardDisplayDpi;

uint8_t* PixelAt(const Picture& picture, int32_t x, int32_t y) { return picture.View().At(x, y); }

// The measures of a text laid out in a font.
struct Measure {
  int32_t Width, Height;
};
Measure MeasureIn(const Font& font, const std::string& text) {
  const LaidOutText laid = LayOutLine(font, text);
  return Measure{laid.Width, laid.Height};
}

// White text drawn as the renderer draws it: alpha-blend mode onto a new transparent
// picture, out.
int32_t DrawWhite(Picture& out, int32_t width, int32_t height, const Font& font, int32_t x,
                  int32_t y, const std::string& text) {
  out = CreatePicture(width, height, 32, TransparentBackground).Image;
  return DrawTextAt(out.View(), DrawAlphaBlend, LayOutLine(font, text), x, y, OpaqueWhite, 0, true);
}

class FontsText : public ::testing::Test {
 protected:
  // The fonts go, then the rasteriser's caches of their faces.
  void TearDown() override {
    font = Font{};
    other = Font{};
    ReleaseFontRasteriser();
  }
  Font font;
  Font other;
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

TEST_F(FontsText, FontsAreMadeAtTheDpiGiven) {
  EXPECT_EQ(StandardDisplayDpi, 96);
  // At 120 dpi 72 points are an em of 120 pixels, as 90 points are at 96.
  const Font at120 = MakeFont("Arial", 72, 120);
  ASSERT_TRUE(at120);
  const Font at96 = MakeFont("Arial", 90, 96);
  ASSERT_TRUE(at96);
  EXPECT_EQ(at120.CellHeight(), at96.CellHeight());
}

TEST_F(FontsText, DesktopNamesResolveAsFontconfigResolvesThem) {
  ASSERT_TRUE(font = MakeFont("Arial", 24, Dpi));
  EXPECT_EQ(RasterFontFamily(font.Raster()), "Liberation Sans");
  ASSERT_TRUE(font = MakeFont("Times New Roman", 24, Dpi));
  EXPECT_EQ(RasterFontFamily(font.Raster()), "Liberation Serif");
  // An unknown name and no name at all give a substitute face, not a failure.
  EXPECT_TRUE(MakeFont("No Such Face Anywhere", 24, Dpi));
  EXPECT_TRUE(MakeFont("", 24, Dpi));
}

TEST_F(FontsText, SizeInPointsGivesTheEmAndCellFromWindowsMetrics) {
  struct Case {
    int32_t Size, Em;
  } cases[] = {{64, 85}, {24, 32}, {10, 13}, {11, 15}};
  for (const Case& c : cases) {
    ASSERT_TRUE(font = MakeFont("Arial", c.Size, Dpi));
    ReferenceFont reference;
    ASSERT_TRUE(reference.Open(RasterFontFile(font.Raster()), 0, c.Em, ReferenceRendering{}))
        << reference.Error;
    EXPECT_EQ(RasterFontAscent(font.Raster()), reference.Ascent) << c.Size;
    EXPECT_EQ(RasterFontCellHeight(font.Raster()), reference.CellHeight()) << c.Size;
  }
}

// A size read as written (font_size.h) that is a whole number of points makes the font
// that many points have always made, by the whole-pixel height request: the same
// metrics and the same pixels, for an em and for a cell height, in points or pixels.
TEST_F(FontsText, AWholeNumberOfPointsReadAsASizeMakesTheFontItAlwaysMade) {
  const char* const sizes[] = {"1", "10", "11", "12pt", "16px", "24", "64", "-20", "-100", "-40px"};
  const std::string text = "Hxg Ay";
  for (const char* written : sizes) {
    SCOPED_TRACE(written);
    const std::optional<FontSize> size = ParseFontSize(written);
    ASSERT_TRUE(size);
    ASSERT_TRUE(FontSizeIsWholePoints(*size));
    const int32_t points = int32_t(std::lround(FontSizePoints(*size))) * (size->CellHeight ? -1 : 1);
    ASSERT_TRUE(font = MakeRequestedFont("DejaVu Sans", *size));
    ASSERT_TRUE(other = MakeRequestedFont("DejaVu Sans", points, Dpi));
    EXPECT_EQ(RasterFontAscent(font.Raster()), RasterFontAscent(other.Raster()));
    EXPECT_EQ(RasterFontCellHeight(font.Raster()), RasterFontCellHeight(other.Raster()));
    const Measure m = MeasureIn(other, text);
    EXPECT_EQ(MeasureIn(font, text).Width, m.Width);
    Picture read, whole;
    DrawWhite(read, m.Width, m.Height, font, 0, 0, text);
    DrawWhite(whole, m.Width, m.Height, other, 0, 0, text);
    const size_t bytes = size_t(whole.View().Pitch) * size_t(m.Height);
    EXPECT_EQ(std::memcmp(read.View().Pixels, whole.View().Pixels, bytes), 0);
  }
}

// A fractional size is asked for to the 64th of a pixel: 10.25 points (13.67 pixels) lie
// strictly between the whole-pixel ems of 13 and 14 pixels in width.
TEST_F(FontsText, AFractionalSizeIsAskedForToThe64thOfAPixel) {
  const std::string text = "Hamburgefonstiv Hamburgefonstiv";
  ASSERT_TRUE(font = MakeRequestedFont("DejaVu Sans", *ParseFontSize("10.25")));
  const int32_t width = MeasureIn(font, text).Width;
  ASSERT_TRUE(other = MakeRequestedFont("DejaVu Sans", *ParseFontSize("13px")));
  EXPECT_GT(width, MeasureIn(other, text).Width);
  ASSERT_TRUE(other = MakeRequestedFont("DejaVu Sans", *ParseFontSize("14px")));
  EXPECT_LT(width, MeasureIn(other, text).Width);
}

TEST_F(FontsText, NegativeSizeAsksForACellHeight) {
  // -MulDiv(size, 96, 72) is positive for a negative size: that many pixels of cell.
  for (int32_t size : {-1, -6, -72, -375}) {
    ASSERT_TRUE(font = MakeFont("Arial", size, Dpi)) << size;
    EXPECT_EQ(RasterFontCellHeight(font.Raster()), -MulDiv(size, 96, 72)) << size;
  }
}

TEST_F(FontsText, SizeZeroGivesTheDefaultHeight) {
  ASSERT_TRUE(font = MakeFont("Arial", 0, Dpi));
  RasterFont* reference = CreateRasterFont("Arial", -ZeroHeightEmPixels);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(RasterFontCellHeight(font.Raster()), RasterFontCellHeight(reference));
  ReleaseRasterFont(reference);
}

TEST_F(FontsText, AbsurdSizesGiveNoFontOrASaneOne) {
  // 1536 points are 2048 pixels at 96 dpi, the largest em made; one more point is refused.
  for (int32_t size : {1537, 2000000, INT_MAX, INT_MIN, -1537, -2000000}) {
    EXPECT_FALSE(MakeFont("Arial", size, Dpi)) << size;
  }
  ASSERT_TRUE(font = MakeFont("Arial", 1536, Dpi));
  EXPECT_LE(RasterFontCellHeight(font.Raster()), MaxFontCellHeight);
  Measure m = MeasureIn(font, "W");
  EXPECT_GT(m.Width, 1000);
  EXPECT_EQ(m.Height, RasterFontCellHeight(font.Raster()));
}

// A font made again replaces the one before; one that cannot be made leaves none.
TEST_F(FontsText, AFontMadeAgainReplacesTheOldOne) {
  ASSERT_TRUE(font = MakeFont("Arial", 30, Dpi));
  font = MakeFont("Arial", 5000, Dpi);
  EXPECT_FALSE(font);
  EXPECT_EQ(font.Raster(), nullptr);
  ASSERT_TRUE(font = MakeFont("Arial", 30, Dpi));
}

// An empty font (never made, or moved from) measures and draws nothing, and a target
// that is none is not drawn on.
TEST_F(FontsText, NothingIsMeasuredOrDrawnWithoutAFontOrATarget) {
  const Measure none = MeasureIn(font, "Glimmet");
  EXPECT_EQ(none.Width, 0);
  EXPECT_EQ(none.Height, 0);
  ASSERT_TRUE(font = MakeFont("Arial", 24, Dpi));
  EXPECT_EQ(DrawTextAt(PictureView{}, DrawAlphaBlend, LayOutLine(font, "Glimmet"), 5, 5, OpaqueWhite,
                       0, true),
            5);
  other = std::move(font);
  EXPECT_FALSE(font);
  EXPECT_EQ(MeasureIn(font, "Glimmet").Height, 0);
  EXPECT_EQ(MeasureIn(other, "Glimmet").Height, other.CellHeight());
}

TEST_F(FontsText, EmptyTextMeasuresNothingAndEveryOtherTextOneCell) {
  ASSERT_TRUE(font = MakeFont("Arial", 64, Dpi));
  Measure empty = MeasureIn(font, "");
  EXPECT_EQ(empty.Width, 0);
  EXPECT_EQ(empty.Height, 0);
  const int32_t cell = RasterFontCellHeight(font.Raster());
  for (const char* text : {"a", ".", "Hg", "Glimmet", " ", "\xc3\xa9\xcc\x81", "\xff"})
    EXPECT_EQ(MeasureIn(font, text).Height, cell) << text;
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
    ASSERT_TRUE(font = MakeFont(c.Family, c.Size, Dpi)) << c.Family;
    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(c.Family, c.Em)) << reference.Error;
    const int32_t advance = reference.Advance(c.Text);
    ASSERT_GT(advance, 0) << reference.Error;
    const Measure m = MeasureIn(font, c.Text);
    EXPECT_EQ(m.Width, advance) << c.Family << " " << c.Text;
    EXPECT_EQ(m.Height, reference.CellHeight()) << c.Family << " " << c.Text;
  }
  // The face's own kerning places V closer to A than their two widths.
  ASSERT_TRUE(font = MakeFont("Arial", 64, Dpi));
  const Font& f = font;
  EXPECT_LT(MeasureIn(f, "AV").Width, MeasureIn(f, "A").Width + MeasureIn(f, "V").Width);
}

// A text is laid out for the font it is laid out in: a font made after the old one went
// (often at the same address) or another text never gets another's line. Each width is
// the face's own advances read with FreeType.
TEST_F(FontsText, ALaidOutTextIsItsFontsAndItsTextsOwn) {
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
  ASSERT_TRUE(other = MakeFont("Liberation Serif", 24, Dpi));
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.Family) + " " + step.Text);
    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(step.Family, step.Em)) << reference.Error;
    const int32_t advance = reference.Advance(step.Text);
    ASSERT_GT(advance, 0) << reference.Error;
    font = Font{};
    ASSERT_TRUE(font = MakeFont(step.Family, step.Size, Dpi));
    const MadePicture target = CreatePicture(640, 200, 32, TransparentBackground);
    EXPECT_EQ(MeasureIn(font, step.Text).Width, advance);
    MeasureIn(font, "x");  // another text between the measure and the draw
    EXPECT_EQ(DrawTextAt(target.Image.View(), DrawAlphaBlend, LayOutLine(font, step.Text), 0, 0,
                         OpaqueWhite, 0, true),
              advance);
    // The same text in another font that lives beside it.
    EXPECT_EQ(MeasureIn(other, step.Text).Width, serif.Advance(step.Text));
  }
}

// Every pixel of the image: the coverage FreeType gives each glyph at its place, the ink
// that reaches past the cell's advance included, inside the cell's rows drawn at (X, Y),
// and nothing anywhere else.
TEST_F(FontsText, GlyphsLandWhereTheFaceSaysWithFreeTypesCoverage) {
  constexpr int32_t W = 240, H = 110;
  int past = 0;  // glyph pixels beside the cell's advance, which are drawn too
  for (const PlacedText& c : PlacedTexts) {
    ASSERT_TRUE(font = MakeFont(c.Family, c.Size, Dpi)) << c.Family;
    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(c.Family, c.Em)) << reference.Error;
    const int32_t cx = reference.Advance(c.Text), cy = reference.CellHeight();
    ReferenceRaster expected(W, H);
    ASSERT_TRUE(reference.Draw(c.Text, c.X, c.Y, expected)) << reference.Error;

    Picture drawn;
    EXPECT_EQ(DrawWhite(drawn, W, H, font, c.X, c.Y, c.Text), c.X + cx);
    int lit = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const bool inRows = y >= c.Y && y < c.Y + cy;
        const uint8_t k = inRows ? expected.Coverage(x, y) : 0;
        const uint8_t* p = PixelAt(drawn, x, y);
        const uint8_t colour = k ? 255 : 0;
        ASSERT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{colour, colour, colour, k}))
            << c.Family << " " << c.Text << " at " << x << "," << y;
        lit += k > 0;
        past += k > 0 && (x < c.X || x >= c.X + cx);
      }
    EXPECT_GT(lit, 20) << c.Family << " " << c.Text;
  }
  EXPECT_GT(past, 0) << "some ink past the advance of a last glyph";
}

TEST_F(FontsText, FontsOfOneFileKeepTheirOwnSizes) {
  // Fonts made from the same file share its face; each must still shape and render at
  // its own size, whichever was made or used last.
  ASSERT_TRUE(font = MakeFont("Arial", 64, Dpi));
  const Measure big = MeasureIn(font, "Glimmet");
  Picture before, after;
  DrawWhite(before, big.Width, big.Height, font, 0, 0, "Glimmet");
  ASSERT_TRUE(other = MakeFont("Arial", 10, Dpi));
  const Measure small = MeasureIn(other, "Glimmet");
  EXPECT_LT(small.Width * 3, big.Width);
  EXPECT_EQ(MeasureIn(font, "Glimmet").Width, big.Width);
  DrawWhite(after, big.Width, big.Height, font, 0, 0, "Glimmet");
  EXPECT_EQ(std::memcmp(before.Pixels(), after.Pixels(), before.Bytes()), 0);
  EXPECT_EQ(MeasureIn(other, "Glimmet").Width, small.Width);
}

TEST_F(FontsText, WhiteOnTransparentGivesOnlyCoverageAsAlpha) {
  ASSERT_TRUE(font = MakeFont("Arial", 64, Dpi));
  Measure m = MeasureIn(font, "Glimmet");
  Picture drawn;
  EXPECT_EQ(DrawWhite(drawn, m.Width, m.Height, font, 0, 0, "Glimmet"), m.Width);
  int full = 0, partial = 0;
  for (int32_t y = 0; y < m.Height; ++y)
    for (int32_t x = 0; x < m.Width; ++x) {
      const uint8_t* p = PixelAt(drawn, x, y);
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

// Pixel (x, y) of out (width x height) must equal pixel (x - dx, y - dy) of ref
// (refWidth x refHeight) where that exists, and be untouched elsewhere.
void ExpectShifted(const Picture& out, const Picture& ref, int32_t width, int32_t height,
                   int32_t refWidth, int32_t refHeight, int32_t dx, int32_t dy) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int64_t sx = int64_t(x) - dx, sy = int64_t(y) - dy;
      uint8_t expected[4] = {0, 0, 0, 0};
      if (sx >= 0 && sy >= 0 && sx < refWidth && sy < refHeight)
        std::memcpy(expected, PixelAt(ref, int32_t(sx), int32_t(sy)), 4);
      ASSERT_EQ(std::memcmp(PixelAt(out, x, y), expected, 4), 0) << x << "," << y;
    }
}

TEST_F(FontsText, DrawingIsClippedOnAllFourSides) {
  ASSERT_TRUE(font = MakeFont("Arial", 64, Dpi));
  const Font& f = font;
  const Measure m = MeasureIn(f, "Glimmet");
  const int32_t w = m.Width, h = m.Height;
  Picture ref, out;
  DrawWhite(ref, w, h, f, 0, 0, "Glimmet");
  // Left: the first 10 columns are cut and the end is still x + cx, also on a target
  // narrower than the text, whose raster is as narrow.
  EXPECT_EQ(DrawWhite(out, w, h, f, -10, 0, "Glimmet"), w - 10);
  ExpectShifted(out, ref, w, h, w, h, -10, 0);
  DrawWhite(out, w - 40, h, f, -10, 0, "Glimmet");
  ExpectShifted(out, ref, w - 40, h, w, h, -10, 0);
  // Top, right and bottom.
  DrawWhite(out, w, h, f, 0, -7, "Glimmet");
  ExpectShifted(out, ref, w, h, w, h, 0, -7);
  DrawWhite(out, w, h, f, w - 30, h - 20, "Glimmet");
  ExpectShifted(out, ref, w, h, w, h, w - 30, h - 20);
  // Wholly outside, also where x + cx would not fit in 32 bits.
  for (int32_t x : {-100000, INT_MIN, INT_MAX - 5, w}) {
    DrawWhite(out, w, h, f, x, 0, "Glimmet");
    ExpectShifted(out, ref, w, h, w, h, INT_MAX, 0);
  }
  for (int32_t y : {INT_MIN, -h, h, INT_MAX}) {
    DrawWhite(out, w, h, f, 0, y, "Glimmet");
    ExpectShifted(out, ref, w, h, w, h, INT_MAX, 0);
  }
}

TEST_F(FontsText, HostileTextsDoNotCrash) {
  ASSERT_TRUE(font = MakeFont("Arial", 64, Dpi));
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
  const int32_t cell = RasterFontCellHeight(font.Raster());
  for (const std::string& text : all) {
    Measure m = MeasureIn(font, text);
    EXPECT_GE(m.Width, 0);
    EXPECT_EQ(m.Height, cell);
    Picture drawn;
    DrawWhite(drawn, 640, cell, font, 3, 0, text);
  }
  EXPECT_GT(MeasureIn(font, "\xff").Width, 0);  // the replacement glyph
  EXPECT_GT(MeasureIn(font, long10000).Width, 100000);
}

}  // namespace
