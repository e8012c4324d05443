// glimmet-render's text pictures where the glyphs come out unlike plain grey text: vertical
// sub-pixel rendering, whose bitmaps reach higher than the grey ones, and a keycap written
// without U+FE0F, which is an emoji all the same. What is expected comes from fontconfig,
// FreeType and HarfBuzz read directly, never from the program.
//
// Facts used here:
// - --size N is N points at 96 dpi: an em of N x 4 / 3 pixels.
// - A picture holds the text's ink whole: the rows above the cell that the tallest glyph
//   reaches are added on top, so the topmost row of the picture holds ink.
// - An LCD_V bitmap holds three rows (one per stripe) for each pixel row, counted down
//   from the glyph's bitmap_top; a pixel row holds ink when one of its stripes does.
// - A keycap ([0-9#*] followed by U+20E3) asks for emoji presentation with or without
//   U+FE0F: it comes from a colour face even where the chosen face has both characters.
//   A colour bitmap strike is drawn at the line's em, scaled by em / the strike's size.
// - A colour bitmap face chosen as the font is drawn the same way at the em asked for:
//   its cell is the strike's ascent and descent scaled so, each rounded to the nearest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H
#include <hb-ft.h>
#include <hb.h>

#include "tests/font_reference.h"
#include "tests/render/run_render.h"
#include "tests/square_face.h"
#include "tests/test_support.h"

namespace {

constexpr int32_t Dpi = 96, PointsPerInch = 72;
// The keycap's size.
constexpr int32_t Points = 48;
constexpr int32_t Em = Points * Dpi / PointsPerInch;
constexpr const char* Fill = "#808080";
constexpr uint8_t FillLevel = 0x80;

struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgba;
  const uint8_t* At(int x, int y) const { return Rgba.data() + (size_t(y) * Width + x) * 4; }
  bool RowHasInk(int y) const {
    for (int x = 0; x < Width; ++x)
      if (At(x, y)[3]) return true;
    return false;
  }
};

// Runs glimmet-render on text with the extra arguments and the environment entries given,
// and decodes the picture it writes.
bool RenderPicture(const TempFolder& folder, int32_t points, const std::vector<std::string>& extra,
                   const std::string& text, const std::vector<std::string>& environment,
                   Picture& picture) {
  std::vector<std::string> args = {"--size", std::to_string(points), "--fill", Fill, "-o",
                                   folder.File("out.png")};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(text);
  RunSettings settings;
  settings.Environment = environment;
  const RunResult r = RunProgram(RenderProgram, folder.Path, args, settings);
  EXPECT_EQ(r.Code, 0) << r.Err;
  return r.Code == 0 && DecodePng(folder.File("out.png"), picture.Width, picture.Height,
                                  picture.Rgba);
}

// ---- Vertical sub-pixel rendering ----

// A fontconfig file that adds to the system's configuration vertical stripes, red first,
// unhinted, with the default filter, so that the glyphs' rows do not depend on the
// machine's hinting; its cache goes into the folder.
std::string VerticalLcdConfig(const TempFolder& folder) {
  const std::string file = folder.File("fonts.conf");
  WriteText(file,
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
            "<fontconfig>\n"
            "  <cachedir>" + XmlText(folder.File("cache")) + "</cachedir>\n"
            "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
            "  <match target=\"pattern\">\n"
            "    <edit name=\"rgba\" mode=\"assign\"><const>vrgb</const></edit>\n"
            "    <edit name=\"hinting\" mode=\"assign\"><bool>false</bool></edit>\n"
            "    <edit name=\"lcdfilter\" mode=\"assign\"><const>lcddefault</const></edit>\n"
            "  </match>\n"
            "</fontconfig>\n");
  return file;
}

// The file fontconfig matches for family under the configuration in configFile, with the
// sub-pixel order and hinting it gives that match.
bool MatchUnder(const std::string& configFile, const std::string& family, int32_t em,
                std::string& file, int& rgba, bool& hinting) {
  FcConfig* config = FcConfigCreate();
  bool found = false;
  if (FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(configFile.c_str()), FcTrue) &&
      FcConfigBuildFonts(config)) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, em);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* path = nullptr;
    FcBool hinted = FcTrue;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
      file = reinterpret_cast<const char*>(path);
      if (FcPatternGetInteger(match, FC_RGBA, 0, &rgba) != FcResultMatch) rgba = FC_RGBA_UNKNOWN;
      if (FcPatternGetBool(match, FC_HINTING, 0, &hinted) != FcResultMatch) hinted = FcTrue;
      hinting = hinted != FcFalse;
      found = true;
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return found;
}

// How far a character's visible ink reaches above its baseline, in pixel rows, as FreeType
// renders it in mode: the first pixel row with a coverage (the mean of its three stripes
// for LCD_V, truncated) above zero.
bool InkAboveBaseline(FT_Face face, uint32_t c, int32_t loadFlags, FT_Render_Mode mode,
                      int32_t& above) {
  if (FT_Load_Char(face, c, loadFlags) != 0 || FT_Render_Glyph(face->glyph, mode) != 0)
    return false;
  const FT_Bitmap& b = face->glyph->bitmap;
  const unsigned perRow = b.pixel_mode == FT_PIXEL_MODE_LCD_V ? 3 : 1;
  const auto at = [&](unsigned r, unsigned x) { return b.buffer[size_t(r) * size_t(b.pitch) + x]; };
  for (unsigned r = 0; r + perRow <= b.rows; r += perRow)
    for (unsigned x = 0; x < b.width; ++x) {
      unsigned sum = 0;
      for (unsigned stripe = 0; stripe < perRow; ++stripe) sum += at(r + stripe, x);
      if (sum / perRow) {
        above = face->glyph->bitmap_top - int32_t(r / perRow);
        return true;
      }
    }
  return false;
}

// "Hi ÅÉÎ" under vertical stripes: the ring and the accents reach above DejaVu Sans's
// ascent, by a row more than their grey bitmaps do; the picture grows by exactly that much
// on top, and its top row holds ink. At these sizes the row that only the stripes reach
// is lit enough to show.
class VerticalSubpixel : public ::testing::TestWithParam<int32_t> {};

TEST_P(VerticalSubpixel, TheAccentsTopRowIsKept) {
  const int32_t points = GetParam(), em = points * Dpi / PointsPerInch;
  TempFolder folder;
  const std::string config = VerticalLcdConfig(folder);
  std::string file;
  int rgba = FC_RGBA_UNKNOWN;
  bool hinting = true;
  ASSERT_TRUE(MatchUnder(config, "DejaVu Sans", em, file, rgba, hinting));
  ASSERT_EQ(rgba, FC_RGBA_VRGB) << "the configuration did not take";
  ASSERT_FALSE(hinting);

  constexpr int32_t LoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_TARGET_LCD_V;
  ReferenceFont face;
  ASSERT_TRUE(face.Open(file, 0, em, {LoadFlags, FT_RENDER_MODE_LCD_V, false,
                                      FT_LCD_FILTER_DEFAULT}))
      << face.Error;
  int32_t lcdTop = 0, greyTop = 0;
  for (uint32_t c : {0xC5u, 0xC9u, 0xCEu}) {  // Å, É, Î
    int32_t lcd = 0, grey = 0;
    ASSERT_TRUE(InkAboveBaseline(face.Face, c, LoadFlags, FT_RENDER_MODE_LCD_V, lcd)) << c;
    ASSERT_TRUE(InkAboveBaseline(face.Face, c, FT_LOAD_NO_HINTING, FT_RENDER_MODE_NORMAL, grey))
        << c;
    lcdTop = std::max(lcdTop, lcd);
    greyTop = std::max(greyTop, grey);
  }
  const int32_t rowsAbove = lcdTop - face.Ascent;
  ASSERT_GT(rowsAbove, 0) << "the accents stay inside the cell";
  ASSERT_GT(lcdTop, greyTop) << "no row that only vertical stripes reach";

  Picture picture;
  const std::vector<std::string> environment = {"FONTCONFIG_FILE=" + config,
                                                "XDG_CACHE_HOME=" + folder.File("cache")};
  ASSERT_TRUE(RenderPicture(folder, points, {"--font", "DejaVu Sans"}, "Hi \u00C5\u00C9\u00CE",
                            environment, picture));
  EXPECT_EQ(picture.Height, face.CellHeight() + rowsAbove)
      << "ascent " << face.Ascent << ", descent " << face.Descent << ", ink " << lcdTop
      << " rows above the baseline";
  ASSERT_GT(picture.Height, 0);
  EXPECT_TRUE(picture.RowHasInk(0)) << "the top row is empty: ink is cut or the picture too tall";
}

INSTANTIATE_TEST_SUITE_P(Sizes, VerticalSubpixel, ::testing::Values(36, 45));

// ---- A keycap without U+FE0F ----

// The one glyph HarfBuzz shapes text into with the face in file at its bitmap strike
// nearest the em: its advance and how far its ink (the rows with some alpha) reaches
// above and below the baseline, at the strike's size.
struct StrikeGlyph {
  int32_t StrikePixels = 0;
  int64_t Advance26 = 0;
  int32_t InkAbove = 0;
  int32_t InkBelow = 0;
  bool Colour = false;
};
bool ShapeOnStrike(const std::string& file, int index, const std::vector<uint32_t>& text,
                   StrikeGlyph& glyph) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool done = false;
  if (FT_New_Face(library, file.c_str(), index, &face) == 0 && face->num_fixed_sizes > 0) {
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i)
      if (std::abs(face->available_sizes[i].y_ppem / 64 - Em) <
          std::abs(face->available_sizes[best].y_ppem / 64 - Em))
        best = i;
    if (FT_Select_Size(face, best) == 0) {
      glyph.StrikePixels = int32_t(face->size->metrics.y_ppem);
      hb_font_t* font = hb_ft_font_create_referenced(face);
      hb_buffer_t* buffer = hb_buffer_create();
      hb_buffer_add_utf32(buffer, text.data(), int(text.size()), 0, int(text.size()));
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(font, buffer, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
      if (count == 1 && FT_Load_Glyph(face, info[0].codepoint, FT_LOAD_COLOR) == 0) {
        const FT_Bitmap& b = face->glyph->bitmap;
        glyph.Advance26 = pos[0].x_advance;
        glyph.Colour = b.pixel_mode == FT_PIXEL_MODE_BGRA;
        int32_t first = -1, last = -1;
        for (unsigned r = 0; glyph.Colour && r < b.rows; ++r)
          for (unsigned x = 0; x < b.width; ++x)
            if (b.buffer[size_t(r) * size_t(b.pitch) + 4 * x + 3]) {
              if (first < 0) first = int32_t(r);
              last = int32_t(r);
              break;
            }
        glyph.InkAbove = face->glyph->bitmap_top - first;
        glyph.InkBelow = last + 1 - face->glyph->bitmap_top;
        done = first >= 0;
      }
      hb_buffer_destroy(buffer);
      hb_font_destroy(font);
    }
  }
  FT_Done_Face(face);  // hb_ft_font_create_referenced took a reference of its own
  FT_Done_FreeType(library);
  return done;
}

// A length of the strike at the em, rounded to the nearest pixel.
int32_t AtEm(int64_t length, int32_t strikePixels) {
  return int32_t((2 * length * Em + strikePixels) / (2 * strikePixels));
}

// "0⃣" in a face of its own that has both characters: the keycap comes from the colour
// face fontconfig sorts first for them, in the colour face's size and its own colours;
// with --emoji texture the same glyph is drawn in the fill colour only.
TEST(KeycapWithoutSelector, IsAColourEmojiWhereTheTextFaceHasTheMark) {
  TempFolder folder;
  const std::string textFace = folder.File("keycap-text.ttf");
  WriteBytes(textFace, MakeFace("Glimmet Keycap Text", {'0', 0x20E3}));
  const std::vector<uint32_t> keycap = {'0', 0x20E3};
  const SortedFace colourFace = FirstSortedFace("Glimmet Keycap Text", Em, keycap, FaceKind::Colour);
  ASSERT_FALSE(colourFace.File.empty()) << "no colour face has a keycap";
  StrikeGlyph glyph;
  ASSERT_TRUE(ShapeOnStrike(colourFace.File, colourFace.Index, keycap, glyph)) << colourFace.File;
  ASSERT_TRUE(glyph.Colour) << "the keycap is not one colour glyph in " << colourFace.File;

  // The text face's cell: ascent 800 and descent 200 of its 1000 units.
  const int32_t ascent = Em * 800 / 1000 + (Em * 800 % 1000 >= 500), descent = Em - ascent;
  const int32_t expectedWidth = AtEm(glyph.Advance26, glyph.StrikePixels * 64);
  // Scaling by area averaging may light a partly covered row at the ink's edge or not.
  const int32_t expectedHeight = std::max(ascent, AtEm(glyph.InkAbove, glyph.StrikePixels)) +
                                 std::max(descent, AtEm(glyph.InkBelow, glyph.StrikePixels));

  const std::string text = Utf8Of(keycap);
  Picture colour;
  ASSERT_TRUE(RenderPicture(folder, Points, {"--font", textFace}, text, {}, colour));
  EXPECT_EQ(colour.Width, expectedWidth) << colourFace.File;
  EXPECT_NEAR(colour.Height, expectedHeight, 2) << colourFace.File;
  int coloured = 0;
  for (int y = 0; y < colour.Height; ++y)
    for (int x = 0; x < colour.Width; ++x) {
      const uint8_t* p = colour.At(x, y);
      if (p[3] && (p[0] != FillLevel || p[1] != FillLevel || p[2] != FillLevel)) ++coloured;
    }
  EXPECT_GT(coloured, colour.Width * colour.Height / 10) << "the keycap is not in colour";

  Picture filled;
  ASSERT_TRUE(RenderPicture(folder, Points, {"--font", textFace, "--emoji", "texture"}, text, {}, filled));
  EXPECT_EQ(filled.Width, colour.Width);
  EXPECT_EQ(filled.Height, colour.Height);
  int inked = 0, otherColour = 0;
  for (int y = 0; y < filled.Height; ++y)
    for (int x = 0; x < filled.Width; ++x) {
      const uint8_t* p = filled.At(x, y);
      if (!p[3]) continue;
      ++inked;
      if (p[0] != FillLevel || p[1] != FillLevel || p[2] != FillLevel) ++otherColour;
    }
  EXPECT_GT(inked, 0);
  EXPECT_EQ(otherColour, 0) << "--emoji texture leaves the keycap's colours";
}

// ---- A colour bitmap face chosen as the font ----

// The box of a picture's pixels with some alpha: Left, Top, Right, Bottom (exclusive).
struct InkBox {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};
InkBox InkOf(const Picture& picture) {
  InkBox box{picture.Width, picture.Height, 0, 0};
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x)
      if (picture.At(x, y)[3]) {
        box.Left = std::min(box.Left, x);
        box.Top = std::min(box.Top, y);
        box.Right = std::max(box.Right, x + 1);
        box.Bottom = std::max(box.Bottom, y + 1);
      }
  return box;
}

// "😀" with --font the colour bitmap face DejaVu Sans falls back to for it (Noto Color
// Emoji where it is installed): the emoji's ink is as large as in "😀" in DejaVu Sans,
// where the face draws it as a fallback at the line's em, and the picture is the
// advance wide and the cell high of the strike scaled to the em (from FreeType).
TEST(ChosenColourFace, DrawsItsStrikeAtTheEm) {
  const uint32_t grinning = 0x1F600;
  const std::string text = Utf8Of({grinning});
  const SortedFace fallback = FirstSortedFace("DejaVu Sans", Em, {grinning}, FaceKind::Colour);
  const SortedFace bitmap = FirstSortedFace("DejaVu Sans", Em, {grinning}, FaceKind::ColourBitmap);
  if (bitmap.File.empty()) GTEST_SKIP() << "fontconfig has no colour bitmap face with U+1F600";
  if (bitmap.File != fallback.File || bitmap.Index != fallback.Index)
    GTEST_SKIP() << "DejaVu Sans falls back to " << fallback.File << ", which has outlines";
  ColourStrikeGlyph g;
  ASSERT_TRUE(LoadColourStrikeGlyph(bitmap.File, bitmap.Index, grinning, Em, g)) << bitmap.File;

  TempFolder folder;
  Picture asFallback, chosen;
  ASSERT_TRUE(RenderPicture(folder, Points, {"--font", "DejaVu Sans"}, text, {}, asFallback));
  ASSERT_TRUE(RenderPicture(folder, Points, {"--font", bitmap.Family}, text, {}, chosen));
  const InkBox fallbackInk = InkOf(asFallback), chosenInk = InkOf(chosen);
  ASSERT_GT(fallbackInk.Width(), 0);
  EXPECT_EQ(chosenInk.Width(), fallbackInk.Width());
  EXPECT_EQ(chosenInk.Height(), fallbackInk.Height());
  EXPECT_EQ(chosen.Width, g.Scaled(double(g.Advance26) / 64, Em));
  const int32_t cell = g.CellAt(Em), ascent = g.Scaled(double(g.Ascender26) / 64, Em);
  const int32_t bitmapTop = g.Scaled(g.Top, Em), bitmapHeight = g.Scaled(g.Height, Em);
  // The ink lies within the bitmap; ink past the cell would grow the picture.
  if (bitmapTop <= ascent && bitmapHeight - bitmapTop <= cell - ascent)
    EXPECT_EQ(chosen.Height, cell);
  else
    EXPECT_GE(chosen.Height, cell);
}

}  // namespace
