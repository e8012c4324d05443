// Fonts and text under rendering settings a desktop may configure: sub-pixel stripes in
// each order, one-bit glyphs, embedded bitmap strikes, a family that exists only as an
// italic, and more font files than the rasteriser keeps open.
//
// This program runs on a font set of its own: before anything asks fontconfig, a
// configuration file is written whose one font folder holds links to a few installed
// faces (fonts-liberation, fonts-dejavu-core) and fonts made here, each family with
// its own rendering settings, and FONTCONFIG_FILE names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/font_rasteriser.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "tests/font_reference.h"
#include "tests/test_support.h"

namespace {

// ---- A TrueType font made here ----
//
// Its numbers are chosen so that every pixel is known without a rasteriser: 1000 units
// to the em and a grid of 50 units, one pixel at an em of 20. The cell is 16 grid steps
// of ascent (usWinAscent 800) and 4 of descent (usWinDescent 200); hhea's and the
// typographic metrics say otherwise, and do not count.
// - 'A': a box 6 steps wide (x 2..8) and 12 high (y 0..12), advance 10 steps; at an em
//   of 20 pixels also a one-bit strike, a 5 x 7 checkerboard with its top-left at 1
//   step right of the pen and 9 above the baseline, advance 10.
// - 'B': a box 14 steps wide (x 0..14) from 6 below to 18 above the baseline, advance
//   10 steps: its ink passes its advance and both edges of the cell.
// Glyph 0 is empty. Boxes whose edges lie on pixel boundaries cover whole pixels.
constexpr int32_t BoxUnitsPerEm = 1000;
constexpr int32_t Grid = 50;
constexpr int32_t StrikeEm = 20;
constexpr int StrikeWidth = 5, StrikeHeight = 7, StrikeLeft = 1, StrikeTop = 9;

struct Box {
  int32_t X0, Y0, X1, Y1;  // grid steps, y upwards from the baseline
};
const Box BoxA{2, 0, 8, 12};
const Box BoxB{0, -6, 14, 18};
constexpr int32_t BoxAdvance = 10;  // grid steps, both letters

bool StrikeLit(int c, int r) { return (c + r) % 2 == 0; }

struct Bytes {
  std::vector<uint8_t> B;
  void U8(uint32_t v) { B.push_back(uint8_t(v)); }
  void U16(uint32_t v) { U8(v >> 8), U8(v); }
  void U32(uint32_t v) { U16(v >> 16), U16(v); }
  void Zeros(size_t n) { B.insert(B.end(), n, 0); }
  void Utf16(const std::string& ascii) {
    for (char c : ascii) U16(uint8_t(c));
  }
};

Bytes GlyphOfBox(const Box& b) {
  Bytes g;
  g.U16(1);  // one contour
  g.U16(b.X0 * Grid), g.U16(b.Y0 * Grid), g.U16(b.X1 * Grid), g.U16(b.Y1 * Grid);
  g.U16(3);  // last point of the contour
  g.U16(0);  // no instructions
  for (int i = 0; i < 4; ++i) g.U8(0x01);  // on the curve, coordinates as 16-bit deltas
  const int32_t xs[4] = {b.X0, b.X0, b.X1, b.X1}, ys[4] = {b.Y0, b.Y1, b.Y1, b.Y0};
  for (int i = 0; i < 4; ++i) g.U16(uint32_t((xs[i] - (i ? xs[i - 1] : 0)) * Grid));
  for (int i = 0; i < 4; ++i) g.U16(uint32_t((ys[i] - (i ? ys[i - 1] : 0)) * Grid));
  return g;
}

// The font file's bytes, its family named as given.
std::vector<uint8_t> MakeBoxFont(const std::string& family) {
  constexpr int Glyphs = 3;
  struct Table {
    const char* Tag;
    Bytes Data;
  };
  std::vector<Table> tables;

  Bytes glyf, loca;
  loca.U32(0);
  for (const Box* b : {&BoxA, &BoxB}) {
    const Bytes g = GlyphOfBox(*b);
    glyf.B.insert(glyf.B.end(), g.B.begin(), g.B.end());
    while (glyf.B.size() % 4) glyf.U8(0);
    if (b == &BoxA) loca.U32(0);  // glyph 0 has no outline
    loca.U32(uint32_t(glyf.B.size()));
  }

  Bytes cmap;  // format 4, 'A' and 'B' to glyphs 1 and 2
  cmap.U16(0), cmap.U16(1), cmap.U16(3), cmap.U16(1), cmap.U32(12);
  cmap.U16(4), cmap.U16(32), cmap.U16(0), cmap.U16(4), cmap.U16(4), cmap.U16(1), cmap.U16(0);
  cmap.U16('B'), cmap.U16(0xFFFF), cmap.U16(0);  // end codes, pad
  cmap.U16('A'), cmap.U16(0xFFFF);               // start codes
  cmap.U16(uint32_t(1 - 'A') & 0xFFFF), cmap.U16(1);
  cmap.U16(0), cmap.U16(0);

  Bytes head;
  head.U32(0x00010000), head.U32(0x00010000), head.U32(0), head.U32(0x5F0F3CF5);
  head.U16(0x000B), head.U16(BoxUnitsPerEm);
  head.Zeros(16);  // created, modified
  head.U16(0), head.U16(uint32_t(-6 * Grid) & 0xFFFF), head.U16(14 * Grid), head.U16(18 * Grid);
  head.U16(0), head.U16(8), head.U16(2), head.U16(1), head.U16(0);

  Bytes hhea;
  hhea.U32(0x00010000), hhea.U16(760), hhea.U16(uint32_t(-160) & 0xFFFF), hhea.U16(0);
  hhea.U16(BoxAdvance * Grid), hhea.U16(0), hhea.U16(0), hhea.U16(14 * Grid);
  hhea.U16(1), hhea.U16(0), hhea.U16(0), hhea.Zeros(8), hhea.U16(0), hhea.U16(Glyphs);

  Bytes hmtx;
  for (int g = 0; g < Glyphs; ++g) hmtx.U16(BoxAdvance * Grid), hmtx.U16(g == 1 ? 2 * Grid : 0);

  Bytes maxp;
  maxp.U32(0x00010000), maxp.U16(Glyphs), maxp.U16(4), maxp.U16(1), maxp.U16(0), maxp.U16(0);
  maxp.U16(2), maxp.Zeros(16);

  Bytes os2;  // version 4
  os2.U16(4), os2.U16(BoxAdvance * Grid), os2.U16(400), os2.U16(5), os2.U16(0);
  os2.Zeros(22), os2.Zeros(10), os2.U32(1), os2.Zeros(12);  // ... panose, Basic Latin
  os2.B.insert(os2.B.end(), {'N', 'O', 'N', 'E'});
  os2.U16(0x40), os2.U16('A'), os2.U16('B');          // regular
  os2.U16(740), os2.U16(uint32_t(-180) & 0xFFFF), os2.U16(0);  // typographic metrics
  os2.U16(800), os2.U16(200);                         // usWinAscent, usWinDescent
  os2.U32(1), os2.U32(0), os2.U16(0), os2.U16(600), os2.U16(0), os2.U16(' '), os2.U16(1);

  const std::string names[][2] = {{"1", family}, {"2", "Regular"}, {"4", family},
                                  {"6", "GlimmetBoxes"}};
  Bytes name, strings;
  name.U16(0), name.U16(4), name.U16(6 + 4 * 12);
  for (const auto& n : names) {
    name.U16(3), name.U16(1), name.U16(0x409), name.U16(uint32_t(std::stoi(n[0])));
    name.U16(uint32_t(2 * n[1].size())), name.U16(uint32_t(strings.B.size()));
    strings.Utf16(n[1]);
  }
  name.B.insert(name.B.end(), strings.B.begin(), strings.B.end());

  Bytes post;
  post.U32(0x00030000), post.Zeros(28);

  // One strike at StrikeEm for glyph 1: EBLC with one index subtable of format 1
  // (32-bit offsets) pointing at EBDT image format 1 (small metrics, byte-aligned rows).
  Bytes ebdt;
  ebdt.U32(0x00020000);
  ebdt.U8(StrikeHeight), ebdt.U8(StrikeWidth), ebdt.U8(StrikeLeft), ebdt.U8(StrikeTop);
  ebdt.U8(BoxAdvance * StrikeEm * Grid / BoxUnitsPerEm);
  for (int r = 0; r < StrikeHeight; ++r) {
    uint32_t bits = 0;
    for (int c = 0; c < StrikeWidth; ++c)
      if (StrikeLit(c, r)) bits |= 0x80u >> c;
    ebdt.U8(bits);
  }
  const uint32_t imageBytes = uint32_t(ebdt.B.size()) - 4;
  Bytes eblc;
  eblc.U32(0x00020000), eblc.U32(1);
  eblc.U32(8 + 48), eblc.U32(8 + 16), eblc.U32(1), eblc.U32(0);
  const int line[12] = {16, -4, StrikeWidth, 1, 0, 0, 0, 0, 16, -4, 0, 0};
  for (int pass = 0; pass < 2; ++pass)
    for (int v : line) eblc.U8(uint32_t(v) & 0xFF);
  eblc.U16(1), eblc.U16(1), eblc.U8(StrikeEm), eblc.U8(StrikeEm), eblc.U8(1), eblc.U8(1);
  eblc.U16(1), eblc.U16(1), eblc.U32(8);             // glyphs 1..1, subtable 8 bytes on
  eblc.U16(1), eblc.U16(1), eblc.U32(4);             // format 1, image format 1, at 4
  eblc.U32(0), eblc.U32(imageBytes);

  tables = {{"EBDT", ebdt}, {"EBLC", eblc}, {"OS/2", os2}, {"cmap", cmap}, {"glyf", glyf},
            {"head", head}, {"hhea", hhea}, {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp},
            {"name", name}, {"post", post}};
  Bytes file;
  const uint32_t count = uint32_t(tables.size());
  file.U32(0x00010000), file.U16(count), file.U16(128), file.U16(3), file.U16(count * 16 - 128);
  uint32_t offset = 12 + 16 * count;
  for (const Table& t : tables) {
    file.B.insert(file.B.end(), t.Tag, t.Tag + 4);
    file.U32(0), file.U32(offset), file.U32(uint32_t(t.Data.B.size()));
    offset += (uint32_t(t.Data.B.size()) + 3) & ~3u;
  }
  for (const Table& t : tables) {
    file.B.insert(file.B.end(), t.Data.B.begin(), t.Data.B.end());
    while (file.B.size() % 4) file.U8(0);
  }
  return file.B;
}

// ---- The font set and its configuration ----

const char* const SystemFonts = "/usr/share/fonts/truetype";
struct LinkedFace {
  const char* File;  // under SystemFonts
  const char* Settings;
};
// Each family's rendering, as fontconfig properties. Liberation Serif is linked only as
// its italic, so an upright request gets the italic face.
const LinkedFace LinkedFaces[] = {
    {"liberation/LiberationSans-Regular.ttf",
     "<const>rgb</const>|hintslight|lcddefault|true|true"},
    {"liberation/LiberationMono-Regular.ttf", "<const>bgr</const>|hintfull|lcdlight|true|true"},
    {"dejavu/DejaVuSans.ttf", "<const>vrgb</const>|hintnone|lcddefault|true|true"},
    {"dejavu/DejaVuSansMono.ttf", "<const>vbgr</const>|hintslight|lcdnone|true|true"},
    {"dejavu/DejaVuSerif.ttf", "<const>none</const>|hintfull|lcddefault|false|true"},
    {"liberation/LiberationSansNarrow-Regular.ttf",
     "<const>none</const>|hintnone|lcddefault|false|false"},
    {"liberation/LiberationSerif-Italic.ttf", "<const>none</const>|hintnone|lcddefault|true|false"},
};
// Fonts made here: the boxes with embedded bitmaps used, with them ignored, and a few
// more families so that more files than the rasteriser keeps open can be held.
const char* const StrikeFamily = "Glimmet Boxes";
const char* const OutlineFamily = "Glimmet Boxes Drawn";
constexpr int ExtraBoxFamilies = 4;

std::string Property(const std::string& name, const std::string& value) {
  return "<edit name=\"" + name + "\" mode=\"assign\">" + value + "</edit>";
}

// rgba|hintstyle|lcdfilter|antialias|hinting for the family of one file.
std::string MatchOfFile(const std::string& file, const std::string& settings) {
  std::vector<std::string> v;
  size_t start = 0;
  for (size_t bar; (bar = settings.find('|', start)) != std::string::npos; start = bar + 1)
    v.push_back(settings.substr(start, bar - start));
  v.push_back(settings.substr(start));
  return "<match target=\"font\"><test name=\"file\"><string>" + XmlText(file) + "</string></test>" +
         Property("rgba", v[0]) + Property("hintstyle", "<const>" + v[1] + "</const>") +
         Property("lcdfilter", "<const>" + v[2] + "</const>") +
         Property("antialias", "<bool>" + v[3] + "</bool>") +
         Property("hinting", "<bool>" + v[4] + "</bool>") + "</match>\n";
}

struct FontSet {
  TempFolder Folder;
  std::string Missing;  // installed faces that are not there
  FontSet() {
    const std::string fonts = Folder.File("fonts");
    mkdir(fonts.c_str(), 0755);
    std::string matches;
    for (const LinkedFace& f : LinkedFaces) {
      const std::string target = std::string(SystemFonts) + "/" + f.File;
      const std::string link = fonts + "/" + std::string(f.File).substr(std::string(f.File).find('/') + 1);
      if (access(target.c_str(), R_OK) != 0 || symlink(target.c_str(), link.c_str()) != 0)
        Missing += target + " ";
      matches += MatchOfFile(link, f.Settings);
    }
    std::vector<std::string> made = {StrikeFamily, OutlineFamily};
    for (int i = 1; i <= ExtraBoxFamilies; ++i) made.push_back("Glimmet Extra " + std::to_string(i));
    for (const std::string& family : made) {
      std::string file = fonts + "/" + family + ".ttf";
      WriteBytes(file, MakeBoxFont(family));
      matches += MatchOfFile(file, "<const>none</const>|hintnone|lcddefault|true|false");
    }
    matches += "<match target=\"font\"><test name=\"family\"><string>" + std::string(OutlineFamily) +
               "</string></test>" + Property("embeddedbitmap", "<bool>false</bool>") + "</match>\n";
    WriteText(Folder.File("fonts.conf"),
              "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
              "<dir>" + XmlText(fonts) + "</dir>\n<cachedir>" + XmlText(Folder.File("cache")) +
              "</cachedir>\n"
              "<match target=\"font\">" + Property("autohint", "<bool>false</bool>") +
              Property("embeddedbitmap", "<bool>true</bool>") + "</match>\n" + matches +
              "</fontconfig>\n");
    setenv("FONTCONFIG_FILE", Folder.File("fonts.conf").c_str(), 1);
  }
};
// Made before main, so before fontconfig reads any configuration.
const FontSet TheFontSet;

const ColourValue OpaqueWhite = 0xFFFFFFFFu;

class FontModes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TheFontSet.Missing, "") << "fonts missing: run scripts/setup.sh"; }
  void TearDown() override;
};

// The font a test draws with, and the picture it last drew on.
Font TestFont;
Picture Drawing;

void FontModes::TearDown() {
  TestFont = Font{};
  Drawing = Picture{};
  ReleaseFontRasteriser();
}

const uint8_t* ImagePixel(int32_t x, int32_t y) { return Drawing.View().At(x, y); }

// What a drawing of a text gives: its measures and end, and the raster it is rasterised
// in as the drawing rasterises it (the cell's top-left at the raster's, as wide as the
// target).
struct Drawn {
  int32_t End = 0, Width = 0, Height = 0;
  std::vector<uint8_t> Raster;
  int32_t RasterWidth = 0, RasterHeight = 0;
};

// Draws white text in TestFont onto a new transparent 32-bit picture, Drawing, as the
// renderer does.
Drawn DrawWhite(int32_t width, int32_t height, int32_t x, int32_t y, const std::string& text) {
  constexpr int32_t RasterExtraRows = 20, MinRasterRows = 50;
  Drawn d;
  Drawing = CreatePicture(width, height, 32, TransparentBackground).Image;
  const LaidOutText laid = LayOutLine(TestFont, text);
  d.Width = laid.Width;
  d.Height = laid.Height;
  d.End = DrawTextAt(Drawing.View(), DrawAlphaBlend, laid, x, y, OpaqueWhite, 0, true);
  d.RasterWidth = width;
  d.RasterHeight = std::max({laid.InkAbove + laid.Height + laid.InkBelow, laid.Height + RasterExtraRows,
                             MinRasterRows});
  d.Raster.assign(size_t(3) * size_t(d.RasterWidth) * size_t(d.RasterHeight), 0);
  if (laid.Font)
    RasteriseLine(laid.Font, laid.Line, 0, laid.InkAbove, 1, 1,
                  TextRasterView{d.Raster.data(), d.RasterWidth, d.RasterHeight, 3 * d.RasterWidth});
  return d;
}

// Every pixel of the picture drawn last carries the coverage of the expected raster:
// ink above and below the cell's rows, before its left edge and past its width is drawn
// with the rest.
void ExpectCoverage(const ReferenceRaster& expected, const std::string& what) {
  for (int32_t j = 0; j < expected.Height; ++j)
    for (int32_t i = 0; i < expected.Width; ++i) {
      const uint8_t k = expected.Coverage(i, j);
      const uint8_t c = k ? 255 : 0;
      const uint8_t* p = ImagePixel(i, j);
      ASSERT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{c, c, c, k}))
          << what << " at " << i << "," << j;
    }
}

// The rendering each linked family is configured with, read as FreeType calls.
struct ModeCase {
  const char* Family;
  int Rgba;  // what fontconfig must report for the match
  ReferenceRendering Rendering;
};
const ModeCase SubpixelCases[] = {
    {"Liberation Sans", FC_RGBA_RGB,
     {FT_LOAD_TARGET_LIGHT, FT_RENDER_MODE_LCD, false, FT_LCD_FILTER_DEFAULT}},
    {"Liberation Mono", FC_RGBA_BGR,
     {FT_LOAD_TARGET_LCD, FT_RENDER_MODE_LCD, true, FT_LCD_FILTER_LIGHT}},
    {"DejaVu Sans", FC_RGBA_VRGB,
     {FT_LOAD_NO_HINTING, FT_RENDER_MODE_LCD_V, false, FT_LCD_FILTER_DEFAULT}},
    {"DejaVu Sans Mono", FC_RGBA_VBGR,
     {FT_LOAD_TARGET_LIGHT, FT_RENDER_MODE_LCD_V, true, FT_LCD_FILTER_NONE}},
};

bool SameRendering(const ReferenceRendering& a, const ReferenceRendering& b) {
  return a.LoadFlags == b.LoadFlags && a.Mode == b.Mode && a.Bgr == b.Bgr && a.Filter == b.Filter;
}

int RgbaOfMatch(const std::string& family) {
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result;
  FcPattern* m = FcFontMatch(nullptr, p, &result);
  int rgba = -1;
  if (m) FcPatternGetInteger(m, FC_RGBA, 0, &rgba);
  if (m) FcPatternDestroy(m);
  FcPatternDestroy(p);
  return rgba;
}

}  // namespace

// The stripes of each sub-pixel order land in the raster's channels as the screen has
// them (red first for RGB and VRGB, blue first for BGR and VBGR), exactly as FreeType
// renders them with fontconfig's filter; the picture's alpha is their mean.
TEST_F(FontModes, SubpixelStripesFollowTheScreensOrder) {
  constexpr int32_t W = 160, H = 50, X = 6, Y = 4, Size = 24, Em = 32;
  const std::string text = "Glimmet";
  for (const ModeCase& c : SubpixelCases) {
    ASSERT_EQ(RgbaOfMatch(c.Family), c.Rgba) << c.Family << ": the test's fontconfig file is not in force";
    ASSERT_TRUE(TestFont = MakeFont(c.Family, Size, StandardDisplayDpi)) << c.Family;
    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(c.Family, Em)) << reference.Error;
    ASSERT_TRUE(SameRendering(reference.Rendering, c.Rendering)) << c.Family;
    const int32_t cx = reference.Advance(text), cy = reference.CellHeight();
    ASSERT_GT(cx, 0) << reference.Error;

    const Drawn d = DrawWhite(W, H, X, Y, text);
    EXPECT_EQ(d.Width, cx) << c.Family;
    EXPECT_EQ(d.Height, cy) << c.Family;
    EXPECT_EQ(d.End, X + cx) << c.Family;

    // The raster, channel by channel, where the text was rasterised (its cell at 0, 0).
    ASSERT_EQ(d.RasterWidth, W);
    ReferenceRaster stripes(W, d.RasterHeight);
    ASSERT_TRUE(reference.Draw(text, 0, 0, stripes)) << reference.Error;
    int coloured = 0;
    for (int32_t y = 0; y < cy; ++y)
      for (int32_t x = 0; x < cx; ++x) {
        const uint8_t* got = d.Raster.data() + (size_t(y) * W + x) * 3;
        const uint8_t* want = stripes.At(x, y);
        ASSERT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(want, want + 3))
            << c.Family << " raster (blue, green, red) at " << x << "," << y;
        coloured += want[0] != want[2];
      }
    EXPECT_GT(coloured, 20) << c.Family << ": edges with red and blue apart";

    ReferenceRaster expected(W, H);
    ASSERT_TRUE(reference.Draw(text, X, Y, expected)) << reference.Error;
    ExpectCoverage(expected, c.Family);
  }
}

// Without antialiasing every pixel is off or fully on, as FreeType's one-bit bitmaps,
// hinted by the mono hinter or not hinted at all.
TEST_F(FontModes, AntialiasingOffGivesFreeTypesOneBitGlyphs) {
  const ModeCase cases[] = {
      {"DejaVu Serif", FC_RGBA_NONE, {FT_LOAD_TARGET_MONO, FT_RENDER_MODE_MONO}},
      {"Liberation Sans Narrow", FC_RGBA_NONE, {FT_LOAD_NO_HINTING, FT_RENDER_MODE_MONO}},
  };
  constexpr int32_t W = 200, H = 60, X = 3, Y = 5, Size = 30, Em = 40;
  const std::string text = "Glimmet";
  for (const ModeCase& c : cases) {
    ASSERT_TRUE(TestFont = MakeFont(c.Family, Size, StandardDisplayDpi)) << c.Family;
    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(c.Family, Em)) << reference.Error;
    ASSERT_TRUE(SameRendering(reference.Rendering, c.Rendering))
        << c.Family << ": the test's fontconfig file is not in force";
    const int32_t cx = reference.Advance(text);
    ASSERT_GT(cx, 0) << reference.Error;
    const Drawn d = DrawWhite(W, H, X, Y, text);
    EXPECT_EQ(d.Width, cx) << c.Family;
    ReferenceRaster expected(W, H);
    ASSERT_TRUE(reference.Draw(text, X, Y, expected)) << reference.Error;
    ExpectCoverage(expected, c.Family);
    int lit = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t a = ImagePixel(x, y)[3];
        ASSERT_TRUE(a == 0 || a == 255) << c.Family << " at " << x << "," << y;
        lit += a == 255;
      }
    EXPECT_GT(lit, 200) << c.Family;
  }
}

// The boxes font, whose pixels are known from its numbers alone: at the strike's em the
// strike's checkerboard stands for 'A' when embedded bitmaps are on, the box when they
// are off or at any other em; 'B' has no strike and is always its box, whole where it
// reaches past the cell.
TEST_F(FontModes, EmbeddedBitmapsStandForTheOutlineWhereConfigured) {
  struct Case {
    const char* Family;
    int32_t Size, Em;
    bool Strike;
  } cases[] = {
      {StrikeFamily, 15, StrikeEm, true},
      {OutlineFamily, 15, StrikeEm, false},
      {StrikeFamily, 30, 40, false},
  };
  constexpr int32_t W = 120, H = 60, X = 7, Y = 9;
  for (const Case& c : cases) {
    ASSERT_TRUE(TestFont = MakeFont(c.Family, c.Size, StandardDisplayDpi)) << c.Family;
    ASSERT_EQ(RasterFontFamily(TestFont.Raster()), c.Family);
    const int32_t px = c.Em / StrikeEm;  // pixels to a grid step
    const int32_t cx = 2 * BoxAdvance * px, cy = 20 * px, baseline = Y + 16 * px;
    const Drawn d = DrawWhite(W, H, X, Y, "AB");
    EXPECT_EQ(d.Width, cx) << c.Family << " " << c.Em;
    EXPECT_EQ(d.Height, cy) << c.Family << " " << c.Em;
    EXPECT_EQ(d.End, X + cx) << c.Family << " " << c.Em;

    // A glyph's pixel (column x, row y of the image) is lit when a box with its pen at
    // penX covers its centre.
    const auto inBox = [&](const Box& b, int32_t penX, int32_t x, int32_t y) {
      return x >= penX + b.X0 * px && x < penX + b.X1 * px && y >= baseline - b.Y1 * px &&
             y < baseline - b.Y0 * px;
    };
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        bool lit;
        if (c.Strike && x >= X + StrikeLeft && x < X + StrikeLeft + StrikeWidth &&
            y >= baseline - StrikeTop && y < baseline - StrikeTop + StrikeHeight)
          lit = StrikeLit(x - X - StrikeLeft, y - (baseline - StrikeTop));
        else
          lit = !c.Strike && inBox(BoxA, X, x, y);
        lit = lit || inBox(BoxB, X + BoxAdvance * px, x, y);
        const uint8_t v = lit ? 255 : 0;
        const uint8_t* p = ImagePixel(x, y);
        ASSERT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{v, v, v, v}))
            << c.Family << " at em " << c.Em << ", " << x << "," << y;
      }
  }
}

// A family installed only as an italic: the upright request gets the italic face, whose
// width takes the overhang of its "H" (the rightmost column FreeType's one-bit "H" lights
// within the cell, less the advance, plus 2), and whose last glyph keeps the ink that
// passes its advance, up to that overhang and beyond.
TEST_F(FontModes, ItalicOnlyFaceKeepsTheInkPastItsLastAdvance) {
  constexpr int32_t Size = 64, Em = 85, W = 260, H = 110, X = 5, Y = 8;
  ASSERT_TRUE(TestFont = MakeFont("Liberation Serif", Size, StandardDisplayDpi));
  ReferenceFont reference;
  ASSERT_TRUE(reference.Match("Liberation Serif", Em)) << reference.Error;
  ASSERT_TRUE(reference.Italic) << reference.File;
  ASSERT_TRUE(RasterFontIsItalic(TestFont.Raster()));

  const int32_t hx = reference.Advance("H"), cy = reference.CellHeight();
  ReferenceRaster probe(2 * hx, 2 * cy);
  ReferenceRendering oneBit = reference.Rendering;
  oneBit.Mode = FT_RENDER_MODE_MONO;  // the face is configured unhinted
  ASSERT_EQ(oneBit.LoadFlags, FT_LOAD_NO_HINTING);
  ASSERT_TRUE(reference.Draw("H", 0, 0, oneBit, probe)) << reference.Error;
  int32_t n = -1;
  for (int32_t col = 2 * hx - 1; col >= 0 && n < 0; --col)
    for (int32_t row = 0; row < cy && n < 0; ++row)
      if (probe.Coverage(col, row)) n = col;
  ASSERT_GE(n, 0);
  const int32_t overhang = n - hx + 2;
  ASSERT_GT(overhang, 0) << "an italic H leans past its advance";

  for (const char* text : {"Hf", "lH"}) {
    const int32_t advance = reference.Advance(text);
    ASSERT_GT(advance, 0) << reference.Error;
    const Drawn d = DrawWhite(W, H, X, Y, text);
    EXPECT_EQ(d.Width, advance + overhang) << text;
    EXPECT_EQ(d.End, X + advance + overhang) << text;
    ReferenceRaster expected(W, H);
    ASSERT_TRUE(reference.Draw(text, X, Y, expected)) << reference.Error;
    int past = 0;  // ink kept to the right of the last advance
    for (int32_t y = Y; y < Y + cy; ++y)
      for (int32_t x = X + advance; x < X + advance + overhang; ++x) past += expected.Coverage(x, y) > 0;
    EXPECT_GT(past, 0) << text;
    ExpectCoverage(expected, text);
  }
}

// Fonts held at once from more font files than the rasteriser keeps open for reuse:
// each keeps a face of its own and draws with it. (Making the ninth used to free the
// face it was about to use.)
TEST_F(FontModes, ManyFontsFromDistinctFilesAreHeldAtOnce) {
  std::vector<std::string> families = {"Liberation Sans", "Liberation Mono", "DejaVu Sans",
                                       "DejaVu Sans Mono", "DejaVu Serif", "Liberation Sans Narrow",
                                       "Liberation Serif", StrikeFamily, OutlineFamily};
  for (int i = 1; i <= ExtraBoxFamilies; ++i) families.push_back("Glimmet Extra " + std::to_string(i));
  std::vector<std::string> files;
  std::vector<Font> fonts;
  for (size_t s = 0; s < families.size(); ++s) {
    fonts.push_back(MakeFont(families[s], 15, StandardDisplayDpi));
    ASSERT_TRUE(fonts.back()) << families[s];
    const RasterFont* font = fonts.back().Raster();
    ASSERT_EQ(RasterFontFamily(font), families[s]);
    for (const std::string& f : files) ASSERT_NE(f, RasterFontFile(font));
    files.push_back(RasterFontFile(font));
  }
  const MadePicture target = CreatePicture(200, 60, 32, TransparentBackground);
  for (size_t s = 0; s < families.size(); ++s) {
    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(families[s], 20)) << reference.Error;
    const LaidOutText laid = LayOutLine(fonts[s], "AB");
    const int32_t width = laid.Width;
    if (!reference.Italic) {
      EXPECT_EQ(width, reference.Advance("AB")) << families[s];
    }
    EXPECT_EQ(DrawTextAt(target.Image.View(), DrawAlphaBlend, laid, 0, 0, OpaqueWhite, 0, true), width)
        << families[s];
    EXPECT_EQ(RasterFontFile(fonts[s].Raster()), files[s]);
  }
}
