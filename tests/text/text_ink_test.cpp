// Ink is never cut vertically: tone marks, harakat and stacked marks that reach above or
// below the chosen face's cell grow the picture by exactly that much, the text moved down
// by what it gains on top, and the width keeps its rule but for ink past it on a side. Each glyph's ink rows come from
// FreeType read directly: the glyph's own face file, loaded and rendered as fontconfig
// configures it, placed on the chosen face's baseline (its ascent from the OS/2 table).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "label/text_picture.h"
#include "text/font_rasteriser.h"
#include "text/text_layout.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "tests/font_reference.h"
#include "tests/test_support.h"
#include "tests/text_picture_support.h"

namespace {

// Faces of scripts setup's packages lack, unpacked by the setup script.
const char* const ExtraFaces[] = {"NotoSansThai-Regular.ttf", "NotoSansMyanmar-Regular.ttf",
                                  "NotoSerifTibetan-Regular.ttf"};

// The lit rows of a glyph as FreeType renders it, counted down from its origin's row,
// and its lit columns right of its origin; false when it has no ink.
bool GlyphInkRows(const std::string& file, int index, int32_t em, const std::string& family,
                  uint32_t glyph, int32_t& top, int32_t& bottom, int32_t& left, int32_t& right) {
  ReferenceFont face;
  if (!face.Open(file, index, em, RenderingOfMatch(family, em))) return false;
  if (FT_Load_Glyph(face.Face, glyph, face.Rendering.LoadFlags) != 0) return false;
  FT_GlyphSlot slot = face.Face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, face.Rendering.Mode) != 0)
    return false;
  const FT_Bitmap& b = slot->bitmap;
  const int32_t perRow = b.pixel_mode == FT_PIXEL_MODE_LCD_V ? 3 : 1;
  const int32_t perColumn = b.pixel_mode == FT_PIXEL_MODE_LCD ? 3 : 1;
  int32_t first = -1, last = -1, leftmost = INT32_MAX, rightmost = -1;
  for (unsigned r = 0; r < b.rows; ++r)
    for (unsigned c = 0; c < b.width; ++c) {
      const uint8_t* row = b.buffer + size_t(r) * size_t(b.pitch);
      const bool lit = b.pixel_mode == FT_PIXEL_MODE_MONO   ? (row[c / 8] & (0x80 >> (c % 8)))
                       : b.pixel_mode == FT_PIXEL_MODE_BGRA ? c < b.width && row[c * 4 + 3]
                                                             : row[c] != 0;
      if (!lit) continue;
      if (first < 0) first = int32_t(r) / perRow;
      last = int32_t(r) / perRow;
      leftmost = std::min(leftmost, int32_t(c) / perColumn);
      rightmost = std::max(rightmost, int32_t(c) / perColumn);
    }
  if (first < 0) return false;
  top = first - slot->bitmap_top;
  bottom = last + 1 - slot->bitmap_top;
  left = leftmost + slot->bitmap_left;
  right = rightmost + 1 + slot->bitmap_left;
  return true;
}

const uint8_t* PicturePixel(const PictureView* b, int32_t x, int32_t y) {
  return b->Pixels + size_t(b->Height - 1 - y) * size_t(b->Pitch) + size_t(x) * 4;
}

bool RowHasInk(const PictureView* b, int32_t y) {
  for (int32_t x = 0; x < b->Width; ++x)
    if (PicturePixel(b, x, y)[3]) return true;
  return false;
}

struct InkCase {
  const char* Face;
  int32_t Size, Em;
  const char* Text;
  bool Grows;  // ink reaches past the cell, as FreeType's own numbers say
};

const InkCase InkCases[] = {
    // Thai tone marks over a sara am and a sara ue, in Arial (a fallback face).
    {"Arial", 64, 85, "\xE0\xB8\x99\xE0\xB9\x89\xE0\xB8\xB3\xE0\xB8\x9C\xE0\xB8\xB6\xE0\xB9\x89"
                      "\xE0\xB8\x87", true},
    // Arabic with shadda, fatha, sukun and damma over lam, and a kasra below.
    {"DejaVu Sans", 64, 85, "\xD9\x84\xD9\x92\xD9\x84\xD9\x8F\xD8\xB9\xD9\x8E\xD9\x91\xD8\xA8"
                            "\xD9\x90", true},
    // A Myanmar stack: kinzi, medials and a vowel sign.
    {"Arial", 48, 64, "\xE1\x80\x9E\xE1\x80\x84\xE1\x80\xBA\xE1\x80\xB9\xE1\x80\x81\xE1\x80\xBB"
                      "\xE1\x80\xAC\xE1\x80\x9B\xE1\x80\xBD\xE1\x80\xBE\xE1\x80\xAD\xE1\x80\xAF",
     true},
    // Tibetan: a stacked consonant with vowel signs above and below.
    {"Arial", 48, 64, "\xE0\xBD\xA6\xE0\xBE\x92\xE0\xBE\xB2\xE0\xBD\xBC\xE0\xBD\x96\xE0\xBD\xA6"
                      "\xE0\xBE\x90\xE0\xBE\xB1\xE0\xBD\xB4", true},
    // A stacked ring and acute over a in DejaVu Sans reaches a row above its cell.
    {"DejaVu Sans", 24, 32, "a\xCC\x8A\xCC\x81", true},
    // Latin whose ink fits the cell.
    {"Arial", 64, 85, "Glimmet gjpqy", false},
};

class TextInk : public TextPictureTest {
 protected:
  static void SetUpTestSuite() {
    for (const char* face : ExtraFaces) {
      const std::string file = std::string(GLIMMET_EXTRA_FONTS) + "/" + face;
      ASSERT_TRUE(FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str())))
          << file << " is missing: scripts/setup.sh unpacks it";
    }
  }
};

// Each glyph's ink lies inside the picture; the picture's top and bottom rows are ink
// where it grew, and it grew by exactly the ink past the cell.
TEST_F(TextInk, EveryGlyphsInkLiesInsideThePicture) {
  for (const InkCase& c : InkCases) {
    SCOPED_TRACE(CaseName(c.Face, c.Size, c.Text));
    int32_t width = 0, height = 0;
    ASSERT_EQ(MakeCheckeredTextPicture(c.Face, c.Size, c.Text, width, height),
              TextPictureMade);
    const RasterFont* font = Rendering.TextFont.Raster();
    ReferenceFont chosen;
    ASSERT_TRUE(chosen.Match(RasterFontFamily(font), c.Em)) << chosen.Error;
    TextLine line;
    ASSERT_TRUE(LayOutText(font, c.Text, line));

    // The ink rows relative to the cell's top and its columns from its left edge, from
    // FreeType.
    int64_t top = 0, bottom = chosen.CellHeight(), left = 0, right = line.Width;
    std::vector<std::pair<int64_t, int64_t>> glyphRows;
    for (const LaidOutGlyph& g : line.Glyphs) {
      int32_t t, b, l, r;
      if (!GlyphInkRows(RasterFontFile(g.Font), 0, c.Em, RasterFontFamily(g.Font), g.Glyph, t, b, l, r))
        continue;
      const int64_t origin = chosen.Ascent + ((-g.Y + 32) >> 6);
      glyphRows.push_back({origin + t, origin + b});
      top = std::min(top, origin + t);
      bottom = std::max(bottom, origin + b);
      left = std::min(left, ((g.X + 32) >> 6) + l);
      right = std::max(right, ((g.X + 32) >> 6) + r);
    }
    EXPECT_EQ(width, right - left) << "the width keeps its rule, grown by any ink past it";
    ASSERT_FALSE(glyphRows.empty());
    EXPECT_EQ(top < 0 || bottom > chosen.CellHeight(), c.Grows);
    EXPECT_EQ(height, bottom - top);
    const PictureView* picture = TextImageView();
    ASSERT_NE(picture, nullptr);
    for (const auto& rows : glyphRows) {
      EXPECT_GE(rows.first - top, 0);
      EXPECT_LE(rows.second - top, picture->Height);
    }
    if (top < 0) {
      EXPECT_TRUE(RowHasInk(picture, 0)) << "the top row it gained is ink";
    }
    if (bottom > chosen.CellHeight()) {
      EXPECT_TRUE(RowHasInk(picture, picture->Height - 1)) << "the bottom row it gained is ink";
    }
  }
}

}  // namespace
