// Text layout: UTF-8 decoding, fallback faces per cluster, bidirectional order, script
// runs, measure and draw agreeing, and hostile lines. Expected values come from the
// standards (UAX #9 orders worked out by hand), from HarfBuzz's own UTF-8 reader, from
// fontconfig's sorted list and FreeType's character maps read here, and from the same
// text drawn alone or in the fallback face chosen itself.
#include "text/text_layout.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include "label/text_picture.h"
#include "text/font_rasteriser.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "tests/font_reference.h"
#include "tests/square_face.h"
#include "tests/window/process_figures.h"
#include "tests/test_support.h"
#include "tests/text_picture_support.h"

namespace {

const ColourValue OpaqueWhite = 0xFFFFFFFFu;
// A rendering may use this much more memory at its peak than before it began, beyond the
// two pictures of the text's size it makes: the text and the texture fill it is ANDed
// with, 32 bits a pixel each.
constexpr int64_t RenderingPeakBound = 4 << 20;
constexpr int64_t PictureBytesPerPixel = 2 * 4;
constexpr unsigned WatchdogSeconds = 60;

// UTF-8 of a code point.
std::string Utf8(uint32_t c) { return Utf8Of({c}); }

std::string Repeat(const std::string& s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += s;
  return r;
}

// A text for a failure message: itself when short, else its length.
std::string Shown(const std::string& text) {
  return text.size() <= 80 ? text : std::to_string(text.size()) + " bytes";
}

// The fonts a test makes, freed after it.
Font Fonts[2];
const RasterFont* SlotFont(int32_t which) { return Fonts[which].Raster(); }

// Frees every font a test made and the rasteriser's caches.
void FreeAllFonts() {
  for (Font& font : Fonts) font = Font{};
  ReleaseFontRasteriser();
}

TextLine LineOf(const RasterFont* font, const std::string& text) {
  TextLine line;
  EXPECT_TRUE(LayOutText(font, text, line)) << Shown(text);
  return line;
}

// The coverage (alpha) of a text drawn white on a transparent image of its own measured
// size, as the renderer draws it, top row first.
struct Coverage {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Alpha;
  uint8_t At(int32_t x, int32_t y) const { return Alpha[size_t(y) * size_t(Width) + size_t(x)]; }
};
Coverage Draw(const std::string& face, int32_t size, const std::string& text) {
  Coverage c;
  const Font font = MakeFont(face, size, StandardDisplayDpi);
  if (!font) return c;
  const LaidOutText laid = LayOutLine(font, text);
  c.Width = laid.Width;
  c.Height = laid.Height;
  const MadePicture picture = CreatePicture(c.Width, c.Height, 32, TransparentBackground);
  EXPECT_EQ(DrawTextAt(picture.Image.View(), DrawAlphaBlend, laid, 0, 0, OpaqueWhite, 0, true),
            picture ? c.Width : 0)
      << Shown(text);
  c.Alpha.assign(size_t(c.Width) * size_t(c.Height), 0);
  for (int32_t y = 0; picture && y < c.Height; ++y)
    for (int32_t x = 0; x < c.Width; ++x)
      c.Alpha[size_t(y) * size_t(c.Width) + size_t(x)] = picture.Image.View().At(x, y)[3];
  return c;
}

// How many pixels of a, from column ax on, differ from b from column bx on, over width
// columns and the rows both pictures have, b's rows shifted down by dy.
int64_t DifferingPixels(const Coverage& a, int32_t ax, const Coverage& b, int32_t bx,
                        int32_t width, int32_t dy) {
  int64_t differ = 0;
  for (int32_t y = std::max(0, dy); y < std::min(a.Height, b.Height + dy); ++y)
    for (int32_t x = 0; x < width; ++x) differ += a.At(ax + x, y) != b.At(bx + x, y - dy);
  return differ;
}

int64_t InkIn(const Coverage& c) {
  int64_t ink = 0;
  for (uint8_t a : c.Alpha) ink += a != 0;
  return ink;
}

// The face that draws characters in a line of a face name at an em of pixels: the first
// face of fontconfig's sorted list for the rasteriser's request that has them all, which
// is the chosen face itself where it has them (a newer Liberation Sans has Hebrew).
SortedFace FaceFor(const std::string& face, int32_t em, const std::vector<uint32_t>& characters) {
  return FirstSortedFace(face, em, characters, FaceKind::Any);
}

std::string FileFor(const std::string& face, int32_t em, uint32_t c) {
  return FaceFor(face, em, {c}).File;
}

// A face file opened with FreeType directly.
struct FreeTypeFace {
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
  explicit FreeTypeFace(const std::string& file, int index = 0) {
    if (FT_Init_FreeType(&Library) == 0) FT_New_Face(Library, file.c_str(), index, &Face);
  }
  ~FreeTypeFace() {
    if (Face) FT_Done_Face(Face);
    if (Library) FT_Done_FreeType(Library);
  }
  uint32_t Glyph(uint32_t c) const { return Face ? FT_Get_Char_Index(Face, c) : 0; }
  // A glyph's advance at an em of pixels, from its unscaled advance.
  double Advance(uint32_t glyph, double pixels) const {
    if (!Face || FT_Load_Glyph(Face, glyph, FT_LOAD_NO_SCALE) != 0) return -1;
    return double(Face->glyph->advance.x) * pixels / Face->units_per_EM;
  }
};

class TextLayout : public ::testing::Test {
 protected:
  void TearDown() override { FreeAllFonts(); }
};

TEST(Utf8Decoding, MatchesHarfBuzzsOwnReader) {
  std::vector<std::string> texts = {
      "plain", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      "\xC3", "\xE6\x97", "\xF0\x9F\x98",             // cut short
      "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",  // over-long
      "\xED\xA0\x80", "\xED\xBF\xBF", "\xED\x9F\xBF",  // surrogates, and the last before
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xFE\xFF",  // beyond U+10FFFF
      "\x80", "\xBF\x80", "a\x80z", "\xE6\x41\x97", std::string("a\0b", 3),
  };
  std::mt19937 random(11);
  for (int i = 0; i < 2000; ++i) {
    std::string t(size_t(random() % 12), '\0');
    for (char& ch : t) ch = char(random() % 8 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
    texts.push_back(t);
  }
  hb_buffer_t* buffer = hb_buffer_create();
  for (const std::string& t : texts) {
    hb_buffer_reset(buffer);
    hb_buffer_add_utf8(buffer, t.data(), int(t.size()), 0, int(t.size()));
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    std::vector<uint32_t> expected;
    for (unsigned i = 0; i < count; ++i) expected.push_back(info[i].codepoint);
    std::vector<uint32_t> decoded;
    ASSERT_TRUE(DecodeUtf8(t, decoded));
    ASSERT_EQ(decoded, expected)
        << testing::PrintToString(std::vector<uint8_t>(t.begin(), t.end()));
  }
  hb_buffer_destroy(buffer);
}

// The CJK face draws "日本語" in Arial as it draws it when chosen itself: same em, same
// advances, same glyphs on Arial's baseline, cut to Arial's cell. The face is the one
// fontconfig lists first for Arial's request with the three characters.
TEST_F(TextLayout, CjkInArialIsTheCjkFaceAtItsOwnSize) {
  const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  const std::vector<uint32_t> characters = {0x65E5, 0x672C, 0x8A9E};
  const SortedFace cjk = FaceFor("Arial", 85, characters);
  ASSERT_FALSE(cjk.File.empty());
  ASSERT_TRUE(Fonts[0] = MakeFont(cjk.Family, 64, StandardDisplayDpi));
  ASSERT_EQ(RasterFontFile(SlotFont(0)), cjk.File) << cjk.Family << " chosen itself";
  ASSERT_EQ(RasterFontFamily(SlotFont(0)), cjk.Family);
  const int32_t cjkAscent = RasterFontAscent(SlotFont(0));
  ASSERT_TRUE(Fonts[1] = MakeFont("Arial", 64, StandardDisplayDpi));
  const int32_t arialAscent = RasterFontAscent(SlotFont(1));
  for (const LaidOutGlyph& g : LineOf(SlotFont(1), text).Glyphs)
    EXPECT_EQ(RasterFontFile(g.Font), cjk.File);

  // 64 points are an em of 85 pixels; the width is the face's three advances at that em.
  FreeTypeFace face(cjk.File, cjk.Index);
  double advances = 0;
  for (uint32_t c : characters) advances += face.Advance(face.Glyph(c), 85);
  const Coverage inArial = Draw("Arial", 64, text);
  const Coverage alone = Draw(cjk.Family, 64, text);
  EXPECT_EQ(inArial.Width, int32_t(advances + 0.5));
  EXPECT_EQ(inArial.Width, alone.Width);
  EXPECT_EQ(inArial.Height, RasterFontCellHeight(SlotFont(1)));
  EXPECT_GT(InkIn(inArial), 1000);
  EXPECT_EQ(DifferingPixels(inArial, 0, alone, 0, alone.Width, arialAscent - cjkAscent), 0);
}

// "Hi " then a right-to-left word from a fallback face: the line is "Hi " as drawn alone,
// then the word as drawn alone, which is the word in that face chosen itself.
TEST_F(TextLayout, RightToLeftRunEndsTheLineAsDrawnAlone) {
  const char* const words[] = {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",   // shalom
                               "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"};  // marhaban
  const Coverage hi = Draw("Arial", 64, "Hi ");
  for (const char* word : words) {
    SCOPED_TRACE(word);
    uint32_t first = 0;
    std::vector<uint32_t> decoded;
    ASSERT_TRUE(DecodeUtf8(word, decoded));
    first = decoded[0];
    const SortedFace fallback = FaceFor("Arial", 85, {first});
    const std::string& fallbackFile = fallback.File;
    ASSERT_FALSE(fallbackFile.empty());
    ASSERT_TRUE(Fonts[0] = MakeFont("Arial", 64, StandardDisplayDpi));
    const int32_t arialAscent = RasterFontAscent(SlotFont(0));
    for (const LaidOutGlyph& g : LineOf(SlotFont(0), word).Glyphs)
      EXPECT_EQ(RasterFontFile(g.Font), fallbackFile);

    const Coverage line = Draw("Arial", 64, std::string("Hi ") + word);
    const Coverage alone = Draw("Arial", 64, word);
    ASSERT_EQ(line.Width, hi.Width + alone.Width);
    EXPECT_EQ(DifferingPixels(line, 0, hi, 0, hi.Width, 0), 0);
    EXPECT_EQ(DifferingPixels(line, hi.Width, alone, 0, alone.Width, 0), 0);
    EXPECT_GT(InkIn(alone), 500);

    // The word alone is the word in its fallback face chosen itself, on Arial's baseline.
    ASSERT_TRUE(Fonts[1] = MakeFont(fallback.Family, 64, StandardDisplayDpi));
    ASSERT_EQ(RasterFontFile(SlotFont(1)), fallbackFile) << fallback.Family << " chosen itself";
    const int32_t ownAscent = RasterFontAscent(SlotFont(1));
    const Coverage own = Draw(fallback.Family, 64, word);
    ASSERT_EQ(own.Width, alone.Width);
    EXPECT_EQ(DifferingPixels(alone, 0, own, 0, own.Width, arialAscent - ownAscent), 0);
  }
}

// Two Hebrew words in Arial: the space between them comes from the fallback face of the
// words, so the line is one piece: the text as drawn in that face chosen itself (the
// first face of fontconfig's order that has the letters), on Arial's baseline.
TEST_F(TextLayout, ASpaceBetweenFallbackWordsTakesTheirFace) {
  const std::string text = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
  const std::string fallbackFile = FileFor("Arial", 85, 0x05E9);
  ASSERT_FALSE(fallbackFile.empty());
  ASSERT_TRUE(Fonts[0] = MakeFont("Arial", 64, StandardDisplayDpi));
  const TextLine line = LineOf(SlotFont(0), text);
  ASSERT_FALSE(line.Glyphs.empty());
  for (const LaidOutGlyph& g : line.Glyphs) EXPECT_EQ(RasterFontFile(g.Font), fallbackFile);
  const std::string family = RasterFontFamily(line.Glyphs[0].Font);
  const int32_t arialAscent = RasterFontAscent(SlotFont(0));

  ASSERT_TRUE(Fonts[1] = MakeFont(family, 64, StandardDisplayDpi));
  ASSERT_EQ(RasterFontFile(SlotFont(1)), fallbackFile);
  const int32_t ownAscent = RasterFontAscent(SlotFont(1));
  const Coverage inArial = Draw("Arial", 64, text);
  const Coverage own = Draw(family, 64, text);
  ASSERT_EQ(inArial.Width, own.Width);
  EXPECT_GT(InkIn(own), 1000);
  EXPECT_EQ(DifferingPixels(inArial, 0, own, 0, own.Width, arialAscent - ownAscent), 0);
}

// The fallback face of a character is the first face of fontconfig's sorted list for the
// chosen face's request that has it, whichever face is chosen.
TEST_F(TextLayout, FallbackIsTheFirstFaceInFontconfigsOrderThatHasTheCharacter) {
  struct Case {
    const char* Face;
    int32_t Size;
    int32_t Em;
    uint32_t Character;
  } cases[] = {
      {"Arial", 64, 85, 0x05E9},          {"Arial", 24, 32, 0x0645},
      {"Arial", 11, 15, 0x65E5},          {"Arial", 24, 32, 0xFFFD},
      {"Times New Roman", 24, 32, 0x05E9}, {"Times New Roman", 24, 32, 0xAC00},
      {"DejaVu Sans", 24, 32, 0x65E5},    {"Droid Sans Fallback", 24, 32, 0x0645},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Face) + " U+" + std::to_string(c.Character));
    ASSERT_TRUE(Fonts[0] = MakeFont(c.Face, c.Size, StandardDisplayDpi));
    const std::string expected = FileFor(c.Face, c.Em, c.Character);
    ASSERT_FALSE(expected.empty());
    const TextLine line = LineOf(SlotFont(0), Utf8(c.Character));
    ASSERT_EQ(line.Glyphs.size(), 1u);
    EXPECT_EQ(RasterFontFile(line.Glyphs[0].Font), expected);
    EXPECT_NE(line.Glyphs[0].Glyph, 0u);
    // Kept while the chosen font lives: the same fallback font again.
    EXPECT_EQ(LineOf(SlotFont(0), Utf8(c.Character)).Glyphs[0].Font, line.Glyphs[0].Font);
  }
}

// Reading order by UAX #9, worked out by hand: the letters as they stand from left to
// right, in DejaVu Sans, which has them all.
TEST_F(TextLayout, LinesAreInBidiOrder) {
  const uint32_t alef = 0x05D0, bet = 0x05D1, gimel = 0x05D2;
  const std::string a = Utf8(alef), b = Utf8(bet), g = Utf8(gimel);
  const std::string lre = "\xE2\x80\xAA", rle = "\xE2\x80\xAB", pdf = "\xE2\x80\xAC",
                    lro = "\xE2\x80\xAD", rlo = "\xE2\x80\xAE", rli = "\xE2\x81\xA7",
                    lri = "\xE2\x81\xA6", pdi = "\xE2\x81\xA9";
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<uint32_t> Visual;
  } cases[] = {
      {"left-to-right paragraph", "abc " + a + b + g + "!", {'a', 'b', 'c', gimel, bet, alef, '!'}},
      {"right-to-left paragraph", a + b + g + " abc!", {'!', 'a', 'b', 'c', gimel, bet, alef}},
      {"digits are not strong", "123 " + a + b, {bet, alef, '1', '2', '3'}},
      {"numbers keep their order", a + " 12 " + b, {bet, '1', '2', alef}},
      {"override to right-to-left", "a" + rlo + "bc d" + pdf + "e", {'a', 'd', 'c', 'b', 'e'}},
      {"override to left-to-right", a + lro + "bc" + b + pdf, {'b', 'c', bet, alef}},
      {"embedding", a + lre + "bc" + pdf, {'b', 'c', alef}},
      {"embedding in left-to-right", "ab" + rle + "cd" + pdf, {'a', 'b', 'c', 'd'}},
      {"isolate skipped for the direction", rli + "abc" + pdi + " " + a, {alef, 'a', 'b', 'c'}},
      {"the same without the isolate", "abc " + a, {'a', 'b', 'c', alef}},
      {"right-to-left isolate", lri + a + b + pdi + "c", {bet, alef, 'c'}},
      {"unpaired closers do nothing", "a" + pdf + "b" + pdi + "c", {'a', 'b', 'c'}},
      {"brackets mirrored", a + "(b)" + b, {bet, '(', 'b', ')', alef}},
      // Rule N0: the pair takes the direction of its content and of the text before it;
      // by the neutral rules alone ")" would stay right-to-left.
      {"paired brackets", a + "a(b)" + b, {bet, 'a', '(', 'b', ')', alef}},
  };
  ASSERT_TRUE(Fonts[0] = MakeFont("DejaVu Sans", 24, StandardDisplayDpi));
  FreeTypeFace face(RasterFontFile(SlotFont(0)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint32_t> expected, letters;
    for (uint32_t ch : c.Visual) expected.push_back(face.Glyph(ch));
    for (const LaidOutGlyph& glyph : LineOf(SlotFont(0), c.Text).Glyphs) {
      EXPECT_EQ(glyph.Font, SlotFont(0));
      for (uint32_t ch : {uint32_t('a'), uint32_t('b'), uint32_t('c'), uint32_t('d'),
                          uint32_t('e'), uint32_t('!'), uint32_t('1'), uint32_t('2'),
                          uint32_t('3'), uint32_t('('), uint32_t(')'), alef, bet, gimel})
        if (glyph.Glyph == face.Glyph(ch)) letters.push_back(glyph.Glyph);
    }
    EXPECT_EQ(letters, expected);
  }
}

// Arabic joins in its own run whatever else the line holds: its glyphs are those of the
// word alone, which are joined forms rather than the nominal (isolated) ones.
TEST_F(TextLayout, ArabicJoinsWhateverElseTheLineHolds) {
  const std::string word = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";  // meem reh hah beh alef
  ASSERT_TRUE(Fonts[0] = MakeFont("DejaVu Sans", 24, StandardDisplayDpi));
  FreeTypeFace face(RasterFontFile(SlotFont(0)));
  std::vector<uint32_t> alone;
  for (const LaidOutGlyph& g : LineOf(SlotFont(0), word).Glyphs) alone.push_back(g.Glyph);
  ASSERT_EQ(alone.size(), 5u);
  // Visual order: alef (left) ... meem (right). Meem starts the word, hah sits inside.
  EXPECT_NE(alone[4], face.Glyph(0x0645)) << "meem in its initial form";
  EXPECT_NE(alone[2], face.Glyph(0x062D)) << "hah in its medial form";
  for (const std::string& line : {"abc " + word, word + " 12 abc", "(" + word + ") \xD7\x90"}) {
    SCOPED_TRACE(line);
    std::vector<uint32_t> glyphs;
    for (const LaidOutGlyph& g : LineOf(SlotFont(0), line).Glyphs) glyphs.push_back(g.Glyph);
    EXPECT_NE(std::search(glyphs.begin(), glyphs.end(), alone.begin(), alone.end()), glyphs.end());
  }
  // The same in Arial, from its fallback face.
  ASSERT_TRUE(Fonts[1] = MakeFont("Arial", 24, StandardDisplayDpi));
  std::vector<uint32_t> fallback;
  for (const LaidOutGlyph& g : LineOf(SlotFont(1), "Hi " + word).Glyphs)
    if (g.Font != SlotFont(1)) fallback.push_back(g.Glyph);
  EXPECT_EQ(fallback, alone);
}

// The width of a mixed line is the sum of its pieces drawn alone, the drawing ends where
// the measure said, and the height stays the chosen face's cell: a piece in another face,
// or in one face in the other direction, starts at a whole pixel.
TEST_F(TextLayout, MeasureAndDrawAgreeOnMixedLines) {
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", cjk = "\xE6\x97\xA5\xE6\x9C\xAC";
  const std::string alefBetGimel = "\xD7\x90\xD7\x91\xD7\x92";
  struct Case {
    const char* Face;
    int32_t Size;
    std::vector<std::string> Pieces;
  } cases[] = {
      {"Arial", 24, {"Hi ", hebrew, " ", cjk, " ok"}},
      {"DejaVu Sans", 20, {"x ", alefBetGimel, " y"}},
      {"DejaVu Sans", 31, {"x ", alefBetGimel, " y"}},
      {"DejaVu Sans", 64, {"x ", alefBetGimel, " y"}},
  };
  for (const Case& c : cases) {
    std::string text;
    int32_t sum = 0;
    for (const std::string& p : c.Pieces) {
      text += p;
      sum += Draw(c.Face, c.Size, p).Width;
    }
    SCOPED_TRACE(std::string(c.Face) + " " + std::to_string(c.Size) + " " + text);
    ASSERT_TRUE(Fonts[0] = MakeFont(c.Face, c.Size, StandardDisplayDpi));
    const Coverage line = Draw(c.Face, c.Size, text);
    EXPECT_EQ(line.Width, sum);
    EXPECT_EQ(line.Height, RasterFontCellHeight(SlotFont(0)));
    EXPECT_EQ(LineOf(SlotFont(0), text).Width, sum);
  }
}

// The glyphs of a line shaped whole by HarfBuzz (script and direction guessed from the
// text) in the face fontconfig matches for a family at an em of pixels, with the load
// flags fontconfig configures for it: each glyph and its x in 26.6 pixels.
std::vector<std::pair<uint32_t, int64_t>> ShapedWhole(const std::string& family, int32_t em,
                                                      const std::string& text) {
  std::vector<std::pair<uint32_t, int64_t>> glyphs;
  ReferenceFont face;
  if (!face.Match(family, em)) return glyphs;
  int64_t advance = 0;
  for (const ReferenceFont::ShapedGlyph& g : face.Shape(text, advance)) glyphs.push_back({g.Glyph, g.X26});
  return glyphs;
}

// Spaces and punctuation before a line's first letter take that letter's script, and a
// closing bracket its opening bracket's, so the face kerns across them as it kerns the
// line shaped whole: the same glyphs at the same places.
TEST_F(TextLayout, KerningRunsAcrossSpacesAndBracketsOfTheLinesScript) {
  struct Case {
    const char* Face;
    std::string Text;
  } cases[] = {
      {"Arial", ". To"},
      {"Arial", "' AV"},
      {"Arial", "A (\xCE\x94) To"},
      {"Times New Roman", "x (\xCE\xA9) AV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Face) + " " + c.Text);
    ASSERT_TRUE(Fonts[0] = MakeFont(c.Face, 64, StandardDisplayDpi));
    const std::vector<std::pair<uint32_t, int64_t>> whole = ShapedWhole(c.Face, 85, c.Text);
    ASSERT_FALSE(whole.empty());
    std::vector<std::pair<uint32_t, int64_t>> laidOut;
    for (const LaidOutGlyph& g : LineOf(SlotFont(0), c.Text).Glyphs) {
      EXPECT_EQ(g.Font, SlotFont(0));
      laidOut.push_back({g.Glyph, g.X});
    }
    EXPECT_EQ(laidOut, whole);
  }
}

// Measures one rendering of a text through the renderer's steps, after a first one that
// opens the faces it needs: the peak memory it takes beyond what the process held. The
// bound is checked where the allocator is glibc's; under the address sanitizer freed
// memory sits in quarantine and the figure means nothing.
struct BadTextResult {
  TextPictureResult Made = TextFontNotMade;
  bool Pictured = false;  // a picture was made
  Font TextFont;          // the rendering's font, kept
  int32_t Width = 0, Height = 0;
  int64_t PeakGrowth = 0;
  double Seconds = 0;
};

int64_t StatusBytes(const char* key) {
  int64_t kib = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, key, n) == 0) kib = std::atoll(line + n);
    std::fclose(f);
  }
  return kib * 1024;
}

void ResetPeakResident() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

BadTextResult RenderBadText(const std::string& face, const std::string& text,
                            const std::string& texture) {
  static const bool fixedThreshold = mallopt(M_MMAP_THRESHOLD, 64 << 10) != 0;
  (void)fixedThreshold;
  BadTextResult r;
  TextRendering rendering;
  HangWatchdog watchdog(WatchdogSeconds);
  for (int pass = 0; pass < 2; ++pass) {
    rendering = TextRendering{};
    malloc_trim(0);
    ResetPeakResident();
    const int64_t before = StatusBytes("VmRSS:");
    Stopwatch clock;
    rendering = RenderTextPicture(face, 64, text, texture);
    r.Made = rendering.Made;
    r.Width = rendering.Width;
    r.Height = rendering.Height;
    r.Pictured = !rendering.TextImage.Empty();
    r.Seconds = clock.Seconds();
    r.PeakGrowth = StatusBytes("VmHWM:") - before;
  }
  r.TextFont = std::move(rendering.TextFont);
  std::printf("[figure] %zu bytes of text in %s: %d x %d, %.1f ms, peak growth %.2f MiB\n",
              text.size(), face.c_str(), r.Width, r.Height, 1000 * r.Seconds,
              double(r.PeakGrowth) / BytesPerMiB);
  const int64_t pictures =
      r.Pictured ? PictureBytesPerPixel * r.Width * r.Height : 0;
  if (!UnderAddressSanitizer) {
    EXPECT_LT(r.PeakGrowth, RenderingPeakBound + pictures);
  }
  return r;
}

class BadText : public TextLayout {
 protected:
  void SetUp() override {
    WriteBytes(Texture, MakeBmp24(2, 2, [](int, int) { return 0xFFFFFFu; }));
  }
  // A picture was made, or the text measures nothing or more than a picture can be (the
  // renderer then makes none).
  void ExpectPictureOrNothing(const BadTextResult& r) {
    EXPECT_EQ(r.Made, TextPictureMade);
    EXPECT_GE(r.Width, 0);
    EXPECT_EQ(r.Pictured, r.Width > 0 && r.Width <= MaxImageSide);
  }
  TempFolder Folder;
  const std::string Texture = Folder.File("white.bmp");
};

TEST_F(BadText, InvalidUtf8DrawsTheReplacementCharacter) {
  const std::string fffd = Utf8(0xFFFD);
  struct Case {
    std::string Bytes, Same;
  } cases[] = {
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC3", fffd},
      {"\xE6\x97", fffd + fffd},
      {"\xC0\xAF", fffd + fffd},
      {"\xF4\x90\x80\x80", Repeat(fffd, 4)},
  };
  for (const Case& c : cases) {
    const BadTextResult bad = RenderBadText("Arial", c.Bytes, Texture);
    ExpectPictureOrNothing(bad);
    const Coverage drawn = Draw("Arial", 64, c.Bytes), same = Draw("Arial", 64, c.Same);
    EXPECT_EQ(drawn.Alpha, same.Alpha);
    EXPECT_GT(InkIn(drawn), 100);
  }
}

TEST_F(BadText, LoneSurrogatesBytesAreThreeReplacementCharacters) {
  const std::string three = Repeat(Utf8(0xFFFD), 3);
  for (const std::string bytes : {"\xED\xA0\x80", "\xED\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"}) {
    ExpectPictureOrNothing(RenderBadText("Arial", bytes, Texture));
    EXPECT_EQ(Draw("Arial", 64, bytes).Alpha,
              Draw("Arial", 64, bytes.size() == 3 ? three : three + three).Alpha);
  }
}

// Every bidi control alone draws nothing (it is invisible), and unpaired inside a line
// leaves the letters drawn.
TEST_F(BadText, EveryBidiControlAloneAndUnpaired) {
  const uint32_t controls[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                               0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C};
  const int64_t letters = InkIn(Draw("Arial", 64, "ab"));
  for (uint32_t control : controls) {
    SCOPED_TRACE(control);
    const BadTextResult alone = RenderBadText("Arial", Utf8(control), Texture);
    ExpectPictureOrNothing(alone);
    EXPECT_EQ(alone.Width, 0);
    ExpectPictureOrNothing(RenderBadText("Arial", Repeat(Utf8(control), 500) + "ab", Texture));
    for (const std::string& text :
         {"a" + Utf8(control) + "b", Utf8(control) + "ab", "ab" + Utf8(control),
          Repeat(Utf8(control), 500) + "ab"})
      EXPECT_EQ(InkIn(Draw("Arial", 64, text)), letters) << Shown(text);
  }
}

// Deeper than the 125 levels UAX #9 allows: the levels stop there, the letters show.
TEST_F(BadText, TenThousandNestedEmbeddings) {
  const std::string lre = Utf8(0x202A), rle = Utf8(0x202B), pdf = Utf8(0x202C),
                    rli = Utf8(0x2067), pdi = Utf8(0x2069);
  const int64_t letters = InkIn(Draw("Arial", 64, "ab"));
  for (const std::string& text :
       {Repeat(rle, 10000) + "ab", Repeat(lre + rle, 5000) + "ab" + Repeat(pdf, 10000),
        Repeat(rli, 10000) + "ab" + Repeat(pdi, 10000)}) {
    const BadTextResult r = RenderBadText("Arial", text, Texture);
    ExpectPictureOrNothing(r);
    EXPECT_GT(r.Width, 0);
    EXPECT_EQ(InkIn(Draw("Arial", 64, text)), letters) << Shown(text);
  }
  // Ten thousand embeddings, each holding a letter: far wider than any picture.
  const BadTextResult wide = RenderBadText("Arial", Repeat(rle + "a", 10000), Texture);
  ExpectPictureOrNothing(wide);
  EXPECT_GT(wide.Width, MaxImageSide);
}

// A hundred thousand bracket pairs in a right-to-left line: FriBidi's pairing of brackets
// takes time by the square of their number (and a million pairs overflow its stack), so
// such a line is resolved without it, and quickly.
TEST_F(BadText, AHundredThousandBracketPairs) {
  const std::string text = "\xD7\x90" + Repeat("(b)", 100000);
  ASSERT_TRUE(Fonts[0] = MakeFont("DejaVu Sans", 11, StandardDisplayDpi));
  HangWatchdog watchdog(WatchdogSeconds);
  Stopwatch clock;
  const TextLine line = LineOf(SlotFont(0), text);
  std::printf("[figure] %zu bytes of brackets laid out in %.1f ms\n", text.size(),
              1000 * clock.Seconds());
  EXPECT_EQ(line.Glyphs.size(), 300001u);
  // Inside a right-to-left paragraph the brackets and letters read from the right.
  FreeTypeFace face(RasterFontFile(SlotFont(0)));
  EXPECT_EQ(line.Glyphs.front().Glyph, face.Glyph('('));
  EXPECT_EQ(line.Glyphs.back().Glyph, face.Glyph(0x05D0));
}

TEST_F(BadText, OnlyCombiningMarks) {
  for (const std::string& text : {Repeat("\xCC\x81", 1000), Repeat("\xCC\x81\xD6\xB8", 500),
                                  Repeat("\xE2\x83\x9D", 300)}) {
    const BadTextResult r = RenderBadText("Arial", text, Texture);
    ExpectPictureOrNothing(r);
  }
}

TEST_F(BadText, OnlyJoiners) {
  for (const std::string& text :
       {Repeat("\xE2\x80\x8D", 1000), Repeat("\xE2\x80\x8C\xE2\x80\x8D", 500)}) {
    const BadTextResult r = RenderBadText("Arial", text, Texture);
    ExpectPictureOrNothing(r);
    EXPECT_EQ(r.Width, 0) << "joiners are invisible";
  }
}

// A character no installed face has: the chosen face's missing-glyph box, as wide as that
// glyph's own advance.
TEST_F(BadText, ACharacterNoInstalledFaceHas) {
  const uint32_t nowhere = 0x10FFFD;  // the last private-use character
  const BadTextResult r = RenderBadText("Arial", Utf8(nowhere), Texture);
  ExpectPictureOrNothing(r);
  ASSERT_TRUE(Fonts[0] = MakeFont("Arial", 64, StandardDisplayDpi));
  const TextLine line = LineOf(SlotFont(0), Utf8(nowhere));
  ASSERT_EQ(line.Glyphs.size(), 1u);
  EXPECT_EQ(line.Glyphs[0].Font, SlotFont(0));
  EXPECT_EQ(line.Glyphs[0].Glyph, 0u);
  FreeTypeFace face(RasterFontFile(SlotFont(0)));
  EXPECT_EQ(r.Width, int32_t(face.Advance(0, 85) + 0.5));
  EXPECT_GT(InkIn(Draw("Arial", 64, Utf8(nowhere))), 100);
}


// --- Faces made here, and a fontconfig that knows only them ---

// While it lives, fontconfig has the configuration given, with the given font files
// added to its faces; the rasteriser's caches are emptied on the way in and out.
struct ScopedFontConfig {
  FcConfig* Saved = nullptr;
  ScopedFontConfig(FcConfig* config, const std::vector<std::string>& files) {
    FreeAllFonts();
    Saved = FcConfigReference(nullptr);
    for (const std::string& f : files)
      EXPECT_TRUE(FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str())))
          << f;
    FcConfigSetCurrent(config);
    FcConfigDestroy(config);
  }
  ~ScopedFontConfig() {
    FreeAllFonts();
    FcConfigSetCurrent(Saved);
    FcConfigDestroy(Saved);
  }
};

// A configuration of nothing but the rules given (the elements of a configuration file).
FcConfig* ConfigOfRules(const std::string& rules) {
  FcConfig* config = FcConfigCreate();
  const std::string file = "<?xml version=\"1.0\"?>\n<fontconfig>" + rules + "</fontconfig>\n";
  EXPECT_TRUE(FcConfigParseAndLoadFromMemory(
      config, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue));
  return config;
}

// Fontconfig knows only the given font files and none of its rules but those given.
struct OnlyTheseFaces : ScopedFontConfig {
  explicit OnlyTheseFaces(const std::vector<std::string>& files, const std::string& rules = "")
      : ScopedFontConfig(ConfigOfRules(rules), files) {}
};

// Fontconfig knows the system's faces and rules, and the given font files besides.
struct SystemFacesAnd : ScopedFontConfig {
  explicit SystemFacesAnd(const std::vector<std::string>& files)
      : ScopedFontConfig(FcInitLoadConfigAndFonts(), files) {}
};

// A line whose characters each need another face: ten fallback faces, each found in
// fontconfig's order and drawn, with no more memory than any other line.
TEST_F(BadText, ALineThatNeedsTenFallbackFaces) {
  constexpr int Faces = 10;
  const uint32_t first = 0xE000;  // private use: only these faces have them
  std::vector<std::string> files;
  files.push_back(Folder.File("chosen.ttf"));
  WriteBytes(files.back(), MakeFace("Glimmet Chosen", {'A'}));
  std::string text = "A";
  for (int i = 0; i < Faces; ++i) {
    files.push_back(Folder.File("probe" + std::to_string(i) + ".ttf"));
    WriteBytes(files.back(), MakeFace("Glimmet Probe " + std::to_string(i), {'A', first + i}));
    text += Utf8(first + uint32_t(i));
  }
  OnlyTheseFaces only(files);
  const BadTextResult r = RenderBadText("Glimmet Chosen", text, Texture);
  ExpectPictureOrNothing(r);
  // 11 squares of 600 units at an em of 85 pixels.
  EXPECT_EQ(r.Width, (Faces + 1) * 51);
  ASSERT_TRUE(Fonts[0] = MakeFont("Glimmet Chosen", 64, StandardDisplayDpi));
  const TextLine line = LineOf(SlotFont(0), text);
  ASSERT_EQ(line.Glyphs.size(), size_t(Faces + 1));
  EXPECT_EQ(RasterFontFile(line.Glyphs[0].Font), files[0]);
  for (int i = 0; i < Faces; ++i) {
    EXPECT_EQ(RasterFontFile(line.Glyphs[size_t(i) + 1].Font), files[size_t(i) + 1]);
    EXPECT_EQ(line.Glyphs[size_t(i) + 1].Glyph, 2u);
  }
  const Coverage drawn = Draw("Glimmet Chosen", 64, text);
  EXPECT_GT(InkIn(drawn), (Faces + 1) * 34 * 59 * 9 / 10) << "eleven squares drawn";
}

// A mark, a variation selector or a joiner stays with its base character: a mark the
// chosen face lacks takes its base to a face that has both. The chosen face is made here
// with three letters and nothing else, so it lacks every mark, joiner and selector on any
// machine; the other faces are the system's.
TEST_F(TextLayout, ClustersStayInTheFaceOfTheirBase) {
  TempFolder folder;
  const std::string chosenFile = folder.File("chosen.ttf");
  WriteBytes(chosenFile, MakeFace("Glimmet Chosen", {'a', 'b', 'x'}));
  SystemFacesAnd faces({chosenFile});
  ASSERT_TRUE(Fonts[0] = MakeFont("Glimmet Chosen", 24, StandardDisplayDpi));
  const RasterFont* chosen = SlotFont(0);
  ASSERT_EQ(RasterFontFile(chosen), chosenFile);
  // The first face that has a base and its mark, else the first that has the base.
  const auto BaseFace = [](uint32_t base, uint32_t mark) {
    const std::string both = FaceFor("Glimmet Chosen", 32, {base, mark}).File;
    return both.empty() ? FileFor("Glimmet Chosen", 32, base) : both;
  };
  struct Case {
    std::string Text;
    std::string File;  // of every glyph
  } cases[] = {
      {"x\xCC\x81", BaseFace('x', 0x0301)},          // x and a combining acute
      {"x\xCC\x81\xCC\x81", BaseFace('x', 0x0301)},  // two of them
      {"a\xE2\x80\x8D" "b", chosenFile},              // a joiner after a letter it has
      {"a\xE2\x80\x8C", chosenFile},                  // a non-joiner
      {"a\xEF\xB8\x8F", chosenFile},                  // a variation selector
      {"\xD7\xA9\xD6\xB8", BaseFace(0x05E9, 0x05B8)},  // shin, qamats
      {"\xE6\x97\xA5\xEF\xB8\x80", FileFor("Glimmet Chosen", 32, 0x65E5)},  // ri, VS1
      // A mark no face may have along with its base: the base still comes from its own face.
      {"\xE6\x97\xA5\xCC\x81", BaseFace(0x65E5, 0x0301)},  // ri, combining acute
      {"\xD7\xA9\xD6\x91", BaseFace(0x05E9, 0x0591)},       // shin, etnahta
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    ASSERT_FALSE(c.File.empty());
    const TextLine line = LineOf(chosen, c.Text);
    ASSERT_FALSE(line.Glyphs.empty());
    for (const LaidOutGlyph& g : line.Glyphs) EXPECT_EQ(RasterFontFile(g.Font), c.File);
  }
  // A letter with a mark of its own face stays in the chosen face next to one that moves.
  const TextLine mixed = LineOf(chosen, "xx\xCC\x81");
  ASSERT_GE(mixed.Glyphs.size(), 3u);
  EXPECT_EQ(mixed.Glyphs[0].Font, chosen);
  EXPECT_NE(mixed.Glyphs[1].Font, chosen);
}

// A fallback face draws with the rendering fontconfig configures for it, not the chosen
// face's: a face configured without antialiasing gives one-bit squares beside the chosen
// face's grey edges. At an em of 25 pixels a square (100 to 500 units across, 0 to 700
// up, advance 600) has its sides at 2.5 and 12.5 pixels from its pen, which moves 15.
TEST_F(TextLayout, AFallbackFaceDrawsWithItsOwnRendering) {
  TempFolder folder;
  const std::vector<std::string> files = {folder.File("chosen.ttf"), folder.File("sharp.ttf")};
  WriteBytes(files[0], MakeFace("Glimmet Chosen", {'A'}));
  WriteBytes(files[1], MakeFace("Glimmet Sharp", {0xE000}));
  OnlyTheseFaces only(files,
                      "<match target=\"font\"><test name=\"family\"><string>Glimmet Sharp</string>"
                      "</test><edit name=\"antialias\" mode=\"assign\"><bool>false</bool></edit>"
                      "</match>");
  const int32_t size = 19, advance = 15;  // 19 points: an em of 25 pixels
  const Coverage line = Draw("Glimmet Chosen", size, "A" + Utf8(0xE000));
  ASSERT_EQ(line.Width, 2 * advance);
  int64_t grey = 0, chosenInk = 0, sharpInk = 0, sharpGrey = 0;
  for (int32_t y = 0; y < line.Height; ++y)
    for (int32_t x = 0; x < line.Width; ++x) {
      const uint8_t a = line.At(x, y);
      const bool partial = a != 0 && a != 255;
      (x < advance ? chosenInk : sharpInk) += a != 0;
      (x < advance ? grey : sharpGrey) += partial;
    }
  EXPECT_GT(chosenInk, 100);
  EXPECT_GT(grey, 10) << "the chosen face is antialiased";
  EXPECT_GT(sharpInk, 100);
  EXPECT_EQ(sharpGrey, 0) << "the fallback face is configured one-bit";
}

// A face name that resolves to a face whose character map is gone (its 'cmap' table
// renamed): FreeType may still make one from the glyph names of its 'post' table, so
// that goes too in the second case. Boxes or the font failure, never a crash.
TEST_F(BadText, AFaceWithNoCharacterMap) {
  const std::vector<uint8_t> original =
      ReadBytes("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
  ASSERT_GT(original.size(), 12u);
  for (const std::vector<const char*>& gone : {std::vector<const char*>{"cmap"},
                                               std::vector<const char*>{"cmap", "post"}}) {
    SCOPED_TRACE(gone.size());
    std::vector<uint8_t> bytes = original;
    const size_t tables = size_t(bytes[4]) << 8 | bytes[5];
    size_t renamed = 0;
    for (size_t i = 0; i < tables && 12 + 16 * i + 4 <= bytes.size(); ++i)
      for (const char* tag : gone)
        if (std::memcmp(bytes.data() + 12 + 16 * i, tag, 4) == 0) {
          bytes[12 + 16 * i] = 'x';
          ++renamed;
        }
    ASSERT_EQ(renamed, gone.size());
    const std::string file = Folder.File("nomap" + std::to_string(gone.size()) + ".ttf");
    WriteBytes(file, bytes);
    OnlyTheseFaces only({file});
    const BadTextResult r = RenderBadText("Liberation Sans", "Hi \xD7\xA9 \xE6\x97\xA5", Texture);
    std::printf("[figure] a face without %zu table(s): %s, %d x %d\n", gone.size(),
                r.Made == TextPictureMade ? "a picture" : "the font failure", r.Width, r.Height);
    if (r.Made != TextPictureMade) {
      EXPECT_EQ(r.Made, TextFontNotMade);
      continue;
    }
    ExpectPictureOrNothing(r);
    EXPECT_GT(r.Width, 0);
    if (gone.size() == 2) {
      for (const LaidOutGlyph& g : LineOf(r.TextFont.Raster(), "Hi").Glyphs)
        EXPECT_EQ(g.Glyph, 0u) << "the missing-glyph box";
    }
  }
}

}  // namespace
