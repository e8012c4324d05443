// Ink is never cut on the left or the right: an italic "f", a final virama or a serif's
// swash that reaches past the text's advance box grows the picture on that side by
// exactly that much, the text moved right by what it gains on the left. Each glyph's
// place comes from HarfBuzz shaping the face file directly, its ink columns from FreeType
// loading and rendering the glyph as fontconfig configures the face; the picture's
// leftmost and rightmost columns with ink must be the ink's.
#include <gtest/gtest.h>


#include <algorithm>
#include <climits>
#include <string>

#include "codecs/texture_loader.h"
#include "label/text_picture.h"
#include "text/font_faces.h"
#include "text/fonts_text.h"
#include "tests/font_reference.h"
#include "tests/test_support.h"

namespace {

const std::string NotoFolder = std::string(GLIMMET_EXTRA_FONTS) + "/";

// The ink columns [Left, Right) of a text as HarfBuzz places and FreeType renders its
// glyphs, from the cell's left edge, and its advance; glyph origins are the pen rounded
// to whole pixels, halves up.
struct ShapedInk {
  bool Made = false;
  int64_t Left = INT64_MAX, Right = INT64_MIN;
  int64_t Advance = 0;
};

ShapedInk InkOfShapedText(ReferenceFont& face, const std::string& text) {
  ShapedInk ink;
  int64_t pen = 0;
  const std::vector<ReferenceFont::ShapedGlyph> glyphs = face.Shape(text, pen);
  ink.Made = !glyphs.empty();
  for (const ReferenceFont::ShapedGlyph& g : glyphs) {
    const int64_t origin = (g.X26 + 32) >> 6;
    if (FT_Load_Glyph(face.Face, g.Glyph, face.Rendering.LoadFlags) != 0 ||
        FT_Render_Glyph(face.Face->glyph, face.Rendering.Mode) != 0) {
      ink.Made = false;
      break;
    }
    const FT_Bitmap& b = face.Face->glyph->bitmap;
    const int perColumn = b.pixel_mode == FT_PIXEL_MODE_LCD ? 3 : 1;
    for (unsigned r = 0; r < b.rows; ++r)
      for (unsigned c = 0; c < b.width; ++c) {
        const uint8_t* row = b.buffer + size_t(r) * size_t(b.pitch);
        const bool lit = b.pixel_mode == FT_PIXEL_MODE_MONO ? (row[c / 8] & (0x80 >> (c % 8))) : row[c] != 0;
        if (!lit) continue;
        const int64_t x = origin + face.Face->glyph->bitmap_left + int64_t(c) / perColumn;
        ink.Left = std::min(ink.Left, x);
        ink.Right = std::max(ink.Right, x + 1);
      }
  }
  ink.Advance = (pen + 32) >> 6;
  return ink;
}

// The first and one past the last column of a 32-bit picture with a pixel not
// transparent.
void InkColumnsOf(const PictureView& picture, int32_t& first, int32_t& end) {
  first = picture.Width;
  end = 0;
  for (int32_t y = 0; y < picture.Height; ++y)
    for (int32_t x = 0; x < picture.Width; ++x)
      if (picture.At(x, y)[3]) {
        first = std::min(first, x);
        end = std::max(end, x + 1);
      }
}

struct SideCase {
  std::string Font;  // a file, or a pattern fontconfig resolves
  int32_t Size, Em;
  const char* Text;
  bool Grows;  // ink reaches past the advance box, as FreeType's own numbers say
};

class SideInk : public testing::Test {
 protected:
  void TearDown() override { ReleaseFontRasteriser(); }
};

TEST_F(SideInk, ThePictureHoldsEveryGlyphsInkOnTheLeftAndRight) {
  const SideCase cases[] = {
      {NotoFolder + "NotoSans-Italic.ttf", 24, 32, "f", true},
      // A final virama in Malayalam and in Telugu.
      {NotoFolder + "NotoSansMalayalam-Regular.ttf", 48, 64, "\xE0\xB4\x95\xE0\xB5\x8D", true},
      {NotoFolder + "NotoSansTelugu-Regular.ttf", 48, 64, "\xE0\xB0\x95\xE0\xB1\x8D", true},
      // "fjord ƒ" in the italic serif fontconfig gives.
      {"serif:italic", 48, 64, "fjord \xC6\x92", true},
      // A final meem, whose tail Noto Naskh keeps inside the advance.
      {NotoFolder + "NotoNaskhArabic-Regular.ttf", 48, 64, "\xD9\x82\xD9\x84\xD9\x85", false},
      {"DejaVu Sans", 48, 64, "Glimmet", false},
  };
  const Texture white;  // an icon: white glyphs
  for (const SideCase& c : cases) {
    SCOPED_TRACE(c.Font + " " + c.Text);
    const Font font = MakeRequestedFont(c.Font, c.Size, StandardDisplayDpi);
    ASSERT_TRUE(font);
    const LaidOutText laid = LayOutLine(font, c.Text);
    bool oneFace = true;
    for (const LaidOutGlyph& g : laid.Line.Glyphs) oneFace = oneFace && g.Font == font.Raster();
    if (!oneFace) continue;  // a face with more characters is installed: not this case's
    ReferenceFont face;
    ASSERT_TRUE(face.Open(RasterFontFile(font.Raster()), 0, c.Em,
                          RenderingOfMatch(RasterFontFamily(font.Raster()), c.Em)))
        << face.Error;
    const ShapedInk ink = InkOfShapedText(face, c.Text);
    ASSERT_TRUE(ink.Made);
    ASSERT_EQ(laid.Width - laid.Overhang, ink.Advance);
    const int64_t before = std::max<int64_t>(0, -ink.Left);
    const int64_t past = std::max<int64_t>(0, ink.Right - laid.Width);
    EXPECT_EQ(before > 0 || past > 0, c.Grows);

    const TextPictureSize size = MeasureTextPicture(laid);
    EXPECT_EQ(size.Width, before + laid.Width + past);
    EXPECT_EQ(size.TextLeft, before);
    const MadePicture made = MakeTextPicture(laid, size, white, true);
    ASSERT_TRUE(made);
    int32_t first, end;
    InkColumnsOf(made.Image.View(), first, end);
    EXPECT_EQ(first, before + ink.Left) << "the leftmost ink";
    EXPECT_EQ(end, before + ink.Right) << "the rightmost ink";
    if (before > 0) {
      EXPECT_EQ(first, 0) << "the column gained on the left is ink";
    }
    if (past > 0) {
      EXPECT_EQ(end, size.Width) << "the column gained on the right is ink";
    }
  }
}

}  // namespace
