// Emoji sequences and their presentation: a character shown as emoji by default, one
// with U+FE0F, a keycap, a flag, a tag flag, a modifier and a ZWJ sequence each take the
// first colour face fontconfig lists with all their characters, one with U+FE0E the
// first other face, and each comes out as the glyphs HarfBuzz gives that face for the
// whole sequence (a sequence the face draws as one glyph is one glyph). The faces come
// from fontconfig asked directly (FcFontSort, FC_COLOR), the glyphs from HarfBuzz over
// the face's file; which characters a face draws nothing for (U+FE0E, U+FE0F, ZWJ,
// tags) is Unicode's Default_Ignorable_Code_Point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hb.h>

#include "text/font_rasteriser.h"
#include "text/text_layout.h"
#include "tests/font_reference.h"
#include "tests/test_support.h"

namespace {

constexpr int32_t Em = 85;  // 64 points at 96 dots per inch

// The characters a face must have to draw a sequence: all but the default ignorable
// ones among those these cases use.
std::vector<uint32_t> Drawn(const std::vector<uint32_t>& codePoints) {
  std::vector<uint32_t> drawn;
  for (uint32_t c : codePoints)
    if (c != 0xFE0E && c != 0xFE0F && c != 0x200D && !(c >= 0xE0020 && c <= 0xE007F))
      drawn.push_back(c);
  return drawn;
}

// The glyphs HarfBuzz shapes a text into with a face file alone, left to right.
std::vector<uint32_t> HarfBuzzGlyphs(const SortedFace& face, const std::string& text) {
  std::vector<uint32_t> glyphs;
  hb_blob_t* blob = hb_blob_create_from_file(face.File.c_str());
  hb_face_t* hbFace = hb_face_create(blob, unsigned(face.Index));
  hb_font_t* font = hb_font_create(hbFace);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  for (unsigned i = 0; i < count; ++i) glyphs.push_back(info[i].codepoint);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(hbFace);
  hb_blob_destroy(blob);
  return glyphs;
}

struct SequenceCase {
  const char* Name;
  std::vector<uint32_t> Text;
  FaceKind Asks;  // the kind of face its presentation asks for
};

const SequenceCase SequenceCases[] = {
    {"thumbs up, emoji by default", {0x1F44D}, FaceKind::Colour},
    {"party popper", {0x1F389}, FaceKind::Colour},
    {"heart with U+FE0F", {0x2764, 0xFE0F}, FaceKind::Colour},
    {"heart with U+FE0E", {0x2764, 0xFE0E}, FaceKind::Text},
    {"heart alone, text by default", {0x2764}, FaceKind::Any},
    {"check mark with U+FE0F", {0x2714, 0xFE0F}, FaceKind::Colour},
    {"grinning face with U+FE0E", {0x1F600, 0xFE0E}, FaceKind::Text},
    {"keycap 1", {'1', 0xFE0F, 0x20E3}, FaceKind::Colour},
    {"keycap # without U+FE0F", {'#', 0x20E3}, FaceKind::Colour},
    {"flag of France", {0x1F1EB, 0x1F1F7}, FaceKind::Colour},
    {"flag of Scotland, a tag sequence",
     {0x1F3F4, 0xE0067, 0xE0062, 0xE0073, 0xE0063, 0xE0074, 0xE007F}, FaceKind::Colour},
    {"waving hand, medium skin tone", {0x1F44B, 0x1F3FD}, FaceKind::Colour},
    {"woman technologist, a ZWJ sequence", {0x1F469, 0x200D, 0x1F4BB}, FaceKind::Colour},
    // ⚕ alone is text by default: only the sequence keeps it in the colour face.
    {"health worker without U+FE0F", {0x1F468, 0x200D, 0x2695}, FaceKind::Colour},
    {"family of four",
     {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x200D, 0x1F466}, FaceKind::Colour},
};

class EmojiSequences : public ::testing::Test {
 protected:
  void SetUp() override {
    Font = CreateRasterFont("Arial", -Em);
    ASSERT_NE(Font, nullptr);
  }
  void TearDown() override {
    ReleaseRasterFont(Font);
    ReleaseFontRasteriser();
  }
  RasterFont* Font = nullptr;
};

TEST_F(EmojiSequences, EachTakesTheFirstFaceOfItsKindAndShapesWhole) {
  for (const SequenceCase& c : SequenceCases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint32_t> drawn = Drawn(c.Text);
    SortedFace want = FirstSortedFace("Arial", Em, drawn, c.Asks);
    // A kind of face none of which has the characters leaves the choice to the list.
    if (want.File.empty()) want = FirstSortedFace("Arial", Em, drawn, FaceKind::Any);
    ASSERT_FALSE(want.File.empty()) << "no face has the characters";

    const std::string text = Utf8Of(c.Text);
    TextLine line;
    ASSERT_TRUE(LayOutText(Font, text, line));
    std::vector<uint32_t> glyphs;
    for (const LaidOutGlyph& g : line.Glyphs) {
      EXPECT_EQ(RasterFontFile(g.Font), want.File);
      glyphs.push_back(g.Glyph);
    }
    EXPECT_EQ(glyphs, HarfBuzzGlyphs(want, text));
  }
}

// A space between two emoji is no emoji: it stays in the chosen face, which has it,
// rather than joining the colour face around it.
TEST_F(EmojiSequences, ASpaceBetweenEmojiStaysInTheChosenFace) {
  const SortedFace chosen = FirstSortedFace("Arial", Em, {' '}, FaceKind::Any);
  const SortedFace colour = FirstSortedFace("Arial", Em, {0x1F44D}, FaceKind::Colour);
  ASSERT_FALSE(colour.File.empty());
  TextLine line;
  ASSERT_TRUE(LayOutText(Font, Utf8Of({0x1F44D, ' ', 0x1F44D}), line));
  ASSERT_EQ(line.Glyphs.size(), 3u);
  EXPECT_EQ(RasterFontFile(line.Glyphs[0].Font), colour.File);
  EXPECT_EQ(RasterFontFile(line.Glyphs[1].Font), chosen.File);
  EXPECT_EQ(line.Glyphs[1].Glyph, HarfBuzzGlyphs(chosen, " ").at(0));
  EXPECT_EQ(RasterFontFile(line.Glyphs[2].Font), colour.File);
}

}  // namespace
