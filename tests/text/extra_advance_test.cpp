// Extra advance at a character (what a justified line is widened by), and a paragraph's
// direction, found or given. The expected positions are those of the same line laid out without the extra
// advance, moved by it where the line lies after the widened character in visual order;
// the directions are UAX #9's rules P2 and P3 worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "text/font_faces.h"
#include "text/text_layout.h"

namespace {

constexpr int32_t EmPixels = 40;
constexpr int32_t Extra26 = 7 * 64;

TextLine Laid(const RasterFont* font, const std::string& text, const std::vector<ExtraAdvance>& extras) {
  TextLayoutOptions options;
  options.ExtraAdvances = extras;
  TextLine line;
  EXPECT_TRUE(LayOutText(font, text, line, options)) << text;
  return line;
}

struct ExtraCase {
  const char* Name;
  std::string Text;
  std::vector<ExtraAdvance> Extras;
  int64_t WiderBy;          // pixels
  std::vector<int> Moved;   // per glyph in visual order: 1 when it moves by the extra
};

TEST(ExtraAdvance, MovesWhatLiesAfterTheCharacterInVisualOrder) {
  RasterFont* font = CreateRasterFont("DejaVu Sans", -EmPixels);
  ASSERT_NE(font, nullptr);
  const std::string hebrew = "\xD7\x90\xD7\x91 \xD7\x92\xD7\x93";  // two words of two letters
  const ExtraCase cases[] = {
      {"at the space of a left-to-right line", "ab cd", {{2, Extra26}}, 7, {0, 0, 1, 1, 1}},
      {"at two spaces", "a b c", {{1, Extra26}, {3, 64}}, 8, {0, 1, 1, 2, 2}},
      // Visual order: the second word (glyphs 0, 1), the space, the first word.
      {"at the space of a right-to-left line", hebrew, {{4, Extra26}}, 7, {0, 0, 1, 1, 1}},
      {"inside a character's bytes: lost", hebrew, {{1, Extra26}}, 0, {0, 0, 0, 0, 0}},
      {"beyond the text: lost", "ab", {{9, Extra26}}, 0, {0, 0}},
  };
  for (const ExtraCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TextLine plain = Laid(font, c.Text, {});
    const TextLine wide = Laid(font, c.Text, c.Extras);
    EXPECT_EQ(wide.Width, plain.Width + c.WiderBy);
    ASSERT_EQ(wide.Glyphs.size(), c.Moved.size());
    ASSERT_EQ(plain.Glyphs.size(), c.Moved.size());
    for (size_t i = 0; i < c.Moved.size(); ++i) {
      // The second case moves its later glyphs by both extras.
      const int64_t by = c.Moved[i] == 2 ? Extra26 + 64 : c.Moved[i] == 1 ? Extra26 : 0;
      EXPECT_EQ(wide.Glyphs[i].X, plain.Glyphs[i].X + by) << "glyph " << i;
    }
  }
  ReleaseRasterFont(font);
}

TEST(ParagraphDirection, IsThatOfTheFirstStrongCharacter) {
  const struct {
    const char* Text;
    bool RightToLeft;
  } cases[] = {
      {"abc", false},
      {"", false},
      {"123 !?", false},                               // no strong character
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", true},      // Hebrew: R
      {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", true},  // Arabic: AL
      {"12 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc", true},   // digits are weak
      {"abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", false},
      {"\xE2\x80\x8F" "abc", true},                    // U+200F RIGHT-TO-LEFT MARK is R
  };
  for (const auto& c : cases) EXPECT_EQ(ParagraphIsRightToLeft(c.Text), c.RightToLeft) << c.Text;
}

// A direction given to the layout orders the line as a paragraph of that direction does
// (UAX #9): a Latin word then a Hebrew one reads Latin at the left in a left-to-right
// paragraph, at the right in a right-to-left one.
TEST(ParagraphDirection, GivenToTheLayoutOrdersTheLine) {
  RasterFont* font = CreateRasterFont("DejaVu Sans", -EmPixels);
  ASSERT_NE(font, nullptr);
  const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  TextLine a;
  ASSERT_TRUE(LayOutText(font, "a", a));
  const struct {
    std::string Text;
    TextDirection Direction;
    bool LatinAtTheLeft;
  } cases[] = {
      {"abc " + shalom, TextDirection::FirstStrong, true},
      {"abc " + shalom, TextDirection::RightToLeft, false},
      {"abc " + shalom, TextDirection::LeftToRight, true},
      {shalom + " abc", TextDirection::FirstStrong, true},   // right to left: Hebrew first, at the right
      {shalom + " abc", TextDirection::LeftToRight, false},
      {"abc", TextDirection::RightToLeft, true},  // one run: its own order either way
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text + " " + std::to_string(int(c.Direction)));
    TextLayoutOptions options;
    options.Direction = c.Direction;
    TextLine line;
    ASSERT_TRUE(LayOutText(font, c.Text, line, options));
    ASSERT_FALSE(line.Glyphs.empty());
    EXPECT_EQ(line.Glyphs[0].Glyph == a.Glyphs[0].Glyph, c.LatinAtTheLeft);
    EXPECT_EQ(line.Glyphs[0].X, 0);
  }
  ReleaseRasterFont(font);
}

}  // namespace
