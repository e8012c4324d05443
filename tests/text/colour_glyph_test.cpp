// Colour glyphs: an emoji from a colour bitmap strike is drawn at the line's em in its
// own colours (or, asked for, filled with the texture), and emoji presentation picks
// the colour face first. Expected values come from FreeType read directly (the strike's
// own BGRA bitmap, scaled here by an area filter of this test's own, in floating point),
// from fontconfig asked directly which face comes first, and from the definitions of
// source-over and of straight alpha.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "label/text_picture.h"
#include "text/font_rasteriser.h"
#include "text/text_layout.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "tests/font_reference.h"
#include "tests/text_picture_support.h"
#include "tests/test_support.h"

namespace {

constexpr uint32_t TextureColour = 0x3060C0;  // red 0x30, green 0x60, blue 0xC0
uint32_t Flat(int, int) { return TextureColour; }

// The bitmap area-averaged onto dw x dh: each destination pixel the mean of the source
// over the rectangle it covers, source pixels counted by the fraction of them inside.
std::vector<double> AreaScaled(const ColourStrikeGlyph& g, int32_t dw, int32_t dh) {
  std::vector<double> out(size_t(dw) * size_t(dh) * 4, 0.0);
  const double sx = double(g.Width) / dw, sy = double(g.Height) / dh;
  for (int32_t dy = 0; dy < dh; ++dy)
    for (int32_t dx = 0; dx < dw; ++dx) {
      const double x0 = dx * sx, x1 = (dx + 1) * sx, y0 = dy * sy, y1 = (dy + 1) * sy;
      double sum[4] = {0, 0, 0, 0};
      for (int32_t y = int32_t(y0); y < g.Height && y < y1; ++y)
        for (int32_t x = int32_t(x0); x < g.Width && x < x1; ++x) {
          const double w = (std::min(x1, x + 1.0) - std::max(x0, double(x))) *
                           (std::min(y1, y + 1.0) - std::max(y0, double(y)));
          for (int k = 0; k < 4; ++k) sum[k] += w * g.Pixels[(size_t(y) * g.Width + x) * 4 + k];
        }
      for (int k = 0; k < 4; ++k) out[(size_t(dy) * dw + dx) * 4 + k] = sum[k] / (sx * sy);
    }
  return out;
}

const uint8_t* PicturePixel(const PictureView* b, int32_t x, int32_t y) {
  return b->Pixels + size_t(b->Height - 1 - y) * size_t(b->Pitch) + size_t(x) * 4;
}

class ColourGlyphs : public ::testing::Test {
 protected:
  void TearDown() override {
    Rendering = TextRendering{};
    ReleaseFontRasteriser();
  }
  // Makes the picture of text in face at size with a flat texture, colour glyphs in their
  // colours or as coverage; the picture stays in Rendering.
  void MakePicture(const std::string& face, int32_t size, const std::string& text, bool inColour) {
    const std::string texture = Folder.File("flat.bmp");
    WriteBytes(texture, MakeBmp24(2, 2, Flat));
    Rendering = RenderTextPicture(face, size, text, texture, inColour);
    ASSERT_EQ(Rendering.Made, TextPictureMade);
    Width = Rendering.Width;
    Height = Rendering.Height;
  }
  TempFolder Folder;
  TextRendering Rendering;
  int32_t Width = 0, Height = 0;
};

// The scaled strike glyph: its bitmap area-averaged to the em, and where it stands.
struct ScaledStrike {
  int32_t Width = 0, Height = 0, Left = 0, Top = 0;
  std::vector<double> Pixels;  // blue, green, red, alpha
  int32_t FirstInk = -1, LastInk = -1;  // its rows with ink, from its top
};

ScaledStrike ScaleStrike(const ColourStrikeGlyph& g, double em) {
  ScaledStrike s;
  s.Width = g.Scaled(g.Width, em);
  s.Height = g.Scaled(g.Height, em);
  s.Left = g.Scaled(g.Left, em);
  s.Top = g.Scaled(g.Top, em);
  s.Pixels = AreaScaled(g, s.Width, s.Height);
  for (int32_t r = 0; r < s.Height; ++r)
    for (int32_t x = 0; x < s.Width; ++x)
      if (std::lround(s.Pixels[(size_t(r) * s.Width + x) * 4 + 3]) > 0) {
        if (s.FirstInk < 0) s.FirstInk = r;
        s.LastInk = r;
      }
  return s;
}

// Every pixel of the picture is the scaled strike, its top-left row at glyphTop, in
// straight alpha (in colour) or the texture with the strike's alpha as coverage
// (textured), and nothing else is lit.
void ExpectTheScaledStrike(const PictureView& b, const ScaledStrike& s, int32_t glyphTop,
                           bool inColour) {
  int64_t off = 0, lit = 0;
  for (int32_t y = 0; y < b.Height; ++y)
    for (int32_t x = 0; x < b.Width; ++x) {
      const int32_t gx = x - s.Left, gy = y - glyphTop;
      double want[4] = {0, 0, 0, 0};
      if (gx >= 0 && gx < s.Width && gy >= 0 && gy < s.Height)
        for (int k = 0; k < 4; ++k) want[k] = s.Pixels[(size_t(gy) * s.Width + gx) * 4 + k];
      const long alpha = std::lround(want[3]);
      long wanted[4] = {0, 0, 0, alpha};
      for (int k = 0; k < 3 && alpha > 0; ++k)
        wanted[k] = inColour ? std::lround(want[k] * 255 / want[3])
                             : long((TextureColour >> (8 * k)) & 0xFF);
      const uint8_t* p = PicturePixel(&b, x, y);
      lit += p[3] != 0;
      // The picture keeps 8-bit colours of a premultiplied source: a colour is as near
      // as one step of the premultiplied byte allows, 255 / alpha, after rounding.
      const double step = alpha > 0 ? 255.0 / double(alpha) : 0;
      for (int k = 0; k < 4; ++k) {
        const double tolerance = 1 + (k < 3 && inColour ? step : 0);
        if (std::labs(long(p[k]) - wanted[k]) > tolerance) {
          if (off < 5)
            ADD_FAILURE() << "at " << x << "," << y << " byte " << k << " is " << int(p[k])
                          << " for " << wanted[k];
          ++off;
        }
      }
    }
  EXPECT_EQ(off, 0) << "bytes more than 1 from the scaled strike";
  EXPECT_GT(lit, s.Width * s.Height / 3);
}

// 👍 alone in Arial at 64 points (an em of 85 pixels), then at 30 (an em of 40): the
// colour face's strike scaled to the em / its own em, its advance with it; every pixel is
// the scaled bitmap in straight alpha (colour mode) or the texture with the scaled alpha
// as coverage (texture mode), and the picture grows to hold the ink the strike puts past
// Arial's cell. Each size is drawn anew, whatever was drawn at the other before.
TEST_F(ColourGlyphs, AStrikeIsDrawnAtTheLinesEmSize) {
  const uint32_t thumbsUp = 0x1F44D;
  struct Size {
    int32_t Points, Em;
  };
  for (const Size& size : {Size{64, 85}, Size{30, 40}}) {
    SCOPED_TRACE(std::to_string(size.Points) + " points");
    const int32_t em = size.Em;
    const SortedFace face = FirstSortedFace("Arial", em, {thumbsUp}, FaceKind::Colour);
    ASSERT_FALSE(face.File.empty()) << "no colour face has U+1F44D";
    ColourStrikeGlyph g;
    ASSERT_TRUE(LoadColourStrikeGlyph(face.File, face.Index, thumbsUp, em, g))
        << face.File << " has no colour strike";
    ReferenceFont arial;
    ASSERT_TRUE(arial.Match("Arial", em)) << arial.Error;

    const ScaledStrike s = ScaleStrike(g, em);
    ASSERT_GE(s.FirstInk, 0);
    const int32_t glyphTop = arial.Ascent - s.Top;  // its row 0, below the cell's top
    const int32_t above = std::max(0, -(glyphTop + s.FirstInk));
    const int32_t bottom = std::max(arial.CellHeight(), glyphTop + s.LastInk + 1);

    for (int inColour : {1, 0}) {
      SCOPED_TRACE(inColour ? "in colour" : "textured");
      MakePicture("Arial", size.Points, "\xF0\x9F\x91\x8D", inColour != 0);
      EXPECT_EQ(Width, g.Scaled(double(g.Advance26) / 64, em));
      EXPECT_EQ(Height, above + bottom);
      ASSERT_FALSE(Rendering.TextImage.Empty());
      ExpectTheScaledStrike(Rendering.TextImage.View(), s, above + glyphTop, inColour != 0);
    }
  }
}

// 😀 in a colour bitmap face chosen as the font (Noto Color Emoji where it is installed)
// is drawn as that face draws it as a fallback: its strike scaled to the em / the strike's
// ppem, its advance with it, at 48 points (an em of 64 pixels), at 30 (40) and with a cell
// of 48 points (64 pixels) asked for (the em that makes the strike's cell that high). The
// picture is the scaled strike's cell high, its ascent and descent scaled so, and grows
// only by ink past it. A letter the face lacks comes from its fallback at the same em,
// as wide as it is in that fallback face chosen.
TEST_F(ColourGlyphs, AColourStrikeChosenAsTheFontIsDrawnAtItsEm) {
  const uint32_t grinning = 0x1F600;
  const char* const text = "\xF0\x9F\x98\x80";
  constexpr int32_t Dpi = 96, PointsPerInch = 72;
  const SortedFace face =
      FirstSortedFace("Noto Color Emoji", 64, {grinning}, FaceKind::ColourBitmap);
  if (face.File.empty()) GTEST_SKIP() << "fontconfig has no colour bitmap face with U+1F600";
  ColourStrikeGlyph g;
  ASSERT_TRUE(LoadColourStrikeGlyph(face.File, face.Index, grinning, 64, g))
      << face.File << " has no colour strike";
  const double strikeCell = double(g.Ascender26 + g.Descender26) / 64;
  ASSERT_GT(strikeCell, 0);

  for (const int32_t points : {48, 30, -48}) {
    SCOPED_TRACE(face.Family + " at " + std::to_string(points) + " points");
    const int32_t pixels = std::abs(points) * Dpi / PointsPerInch;
    const bool cellAsked = points < 0;
    const double em = cellAsked ? pixels * g.StrikeEm / strikeCell : pixels;
    ASSERT_TRUE(LoadColourStrikeGlyph(face.File, face.Index, grinning, em, g));
    const int32_t ascent = g.Scaled(double(g.Ascender26) / 64, em);
    const int32_t cell = cellAsked ? pixels : g.CellAt(em);
    const ScaledStrike s = ScaleStrike(g, em);
    ASSERT_GE(s.FirstInk, 0);
    const int32_t glyphTop = ascent - s.Top;
    const int32_t above = std::max(0, -(glyphTop + s.FirstInk));
    const int32_t bottom = std::max(cell, glyphTop + s.LastInk + 1);

    MakePicture(face.Family, points, text, true);
    EXPECT_EQ(Width, g.Scaled(double(g.Advance26) / 64, em));
    EXPECT_EQ(Height, above + bottom);
    ASSERT_FALSE(Rendering.TextImage.Empty());
    ExpectTheScaledStrike(Rendering.TextImage.View(), s, above + glyphTop, true);
    if (cellAsked) continue;

    const SortedFace letters = FirstSortedFace(face.Family, pixels, {'a'}, FaceKind::Any);
    ASSERT_FALSE(letters.File.empty()) << "no face has \"a\"";
    MakePicture(letters.Family, points, "a", true);
    const int32_t letterWidth = Width;
    MakePicture(face.Family, points, "a", true);
    EXPECT_EQ(Width, letterWidth) << "\"a\" from " << letters.Family;
    EXPECT_EQ(Height, cell);
  }
}

}  // namespace
