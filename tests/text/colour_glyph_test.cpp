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

// A colour glyph as FreeType gives it: its strike's BGRA bitmap (premultiplied), bearing
// and advance.
struct StrikeGlyph {
  int32_t Width = 0, Height = 0, Left = 0, Top = 0;
  int64_t Advance26 = 0;
  int32_t StrikeEm = 0;
  std::vector<double> Pixels;  // blue, green, red, alpha
};

bool LoadStrikeGlyph(const std::string& file, uint32_t c, StrikeGlyph& g) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool ok = FT_New_Face(library, file.c_str(), 0, &face) == 0 && face->num_fixed_sizes > 0 &&
            FT_Select_Size(face, 0) == 0 &&
            FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_COLOR) == 0 &&
            face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
  if (ok) {
    const FT_Bitmap& b = face->glyph->bitmap;
    g.Width = int32_t(b.width);
    g.Height = int32_t(b.rows);
    g.Left = face->glyph->bitmap_left;
    g.Top = face->glyph->bitmap_top;
    g.Advance26 = face->glyph->advance.x;
    g.StrikeEm = face->size->metrics.y_ppem;
    for (unsigned r = 0; r < b.rows; ++r)
      for (unsigned x = 0; x < b.width * 4; ++x) g.Pixels.push_back(b.buffer[r * b.pitch + x]);
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ok;
}

// The bitmap area-averaged onto dw x dh: each destination pixel the mean of the source
// over the rectangle it covers, source pixels counted by the fraction of them inside.
std::vector<double> AreaScaled(const StrikeGlyph& g, int32_t dw, int32_t dh) {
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
    const std::string file = FirstSortedFace("Arial", em, {thumbsUp}, FaceKind::Colour).File;
    ASSERT_FALSE(file.empty()) << "no colour face has U+1F44D";
    StrikeGlyph g;
    ASSERT_TRUE(LoadStrikeGlyph(file, thumbsUp, g)) << file << " has no colour strike";
    ReferenceFont arial;
    ASSERT_TRUE(arial.Match("Arial", em)) << arial.Error;

    const auto scaled = [&](double v) { return int32_t(std::lround(v * em / g.StrikeEm)); };
    const int32_t dw = scaled(g.Width), dh = scaled(g.Height);
    const int32_t left = scaled(g.Left), top = scaled(g.Top);
    const std::vector<double> expected = AreaScaled(g, dw, dh);
    // The rows of the scaled glyph with ink, and where they land below the cell's top.
    int32_t firstInk = -1, lastInk = -1;
    for (int32_t r = 0; r < dh; ++r)
      for (int32_t x = 0; x < dw; ++x)
        if (std::lround(expected[(size_t(r) * dw + x) * 4 + 3]) > 0) {
          if (firstInk < 0) firstInk = r;
          lastInk = r;
        }
    ASSERT_GE(firstInk, 0);
    const int32_t glyphTop = arial.Ascent - top;  // its row 0, below the cell's top
    const int32_t above = std::max(0, -(glyphTop + firstInk));
    const int32_t bottom = std::max(arial.CellHeight(), glyphTop + lastInk + 1);

    for (int inColour : {1, 0}) {
      SCOPED_TRACE(inColour ? "in colour" : "textured");
      MakePicture("Arial", size.Points, "\xF0\x9F\x91\x8D", inColour != 0);
      EXPECT_EQ(Width, int32_t(std::lround(double(g.Advance26) * em / g.StrikeEm / 64)));
      EXPECT_EQ(Height, above + bottom);
      ASSERT_FALSE(Rendering.TextImage.Empty());
      const PictureView view = Rendering.TextImage.View();
      const PictureView* b = &view;
      int64_t off = 0, lit = 0;
      for (int32_t y = 0; y < b->Height; ++y)
        for (int32_t x = 0; x < b->Width; ++x) {
          const int32_t gx = x - left, gy = y - above - glyphTop;
          double want[4] = {0, 0, 0, 0};
          if (gx >= 0 && gx < dw && gy >= 0 && gy < dh)
            for (int k = 0; k < 4; ++k) want[k] = expected[(size_t(gy) * dw + gx) * 4 + k];
          const long alpha = std::lround(want[3]);
          long wanted[4] = {0, 0, 0, alpha};
          for (int k = 0; k < 3 && alpha > 0; ++k)
            wanted[k] = inColour ? std::lround(want[k] * 255 / want[3])
                                 : long((TextureColour >> (8 * k)) & 0xFF);
          const uint8_t* p = PicturePixel(b, x, y);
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
      EXPECT_GT(lit, dw * dh / 3);
    }
  }
}

}  // namespace
