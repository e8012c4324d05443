// Letter spacing and cursive joining: no spacing goes between two letters that join, so a
// spaced word of a cursive script stays joined; every other pair of clusters, side by
// side, gets it. The expected count of spacings in a line comes from the joining types
// written below from Unicode's ArabicShaping.txt and the joining rule of the Standard's
// section 9.2 (transparent characters skipped, a D, L or C character joins a D, R or C
// character after it in logical order), not from the layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "text/font_faces.h"
#include "text/text_layout.h"

namespace {

constexpr int32_t EmPixels = 64;
constexpr int32_t SpacingPixels = 5;

enum Joining { U, R, L, D, C, T };
struct JoiningOf {
  uint32_t Character;
  Joining Type;
};
// ArabicShaping.txt's Joining_Type of the characters in the lines below; a character not
// listed is U (Latin letters, the space).
constexpr JoiningOf JoiningTypes[] = {
    {0x0627, R}, {0x0628, D}, {0x062F, R}, {0x0631, R}, {0x0633, D}, {0x0639, D},
    {0x0640, C}, {0x0643, D}, {0x0644, D}, {0x0645, D}, {0x064A, D}, {0x064E, T},
    {0x0710, R}, {0x0712, D}, {0x0720, D}, {0x0721, D}, {0x072B, D}, {0x07CF, D},
    {0x07D2, D}, {0x07DE, D}, {0x1823, D}, {0x1829, D}, {0x182D, D}, {0x182E, D},
    {0x182F, D}, {0x200C, U}, {0x200D, C}, {0x1E900, D}, {0x1E923, D}, {0x1E924, D},
};

Joining TypeOf(uint32_t c) {
  for (const JoiningOf& j : JoiningTypes)
    if (j.Character == c) return j.Type;
  return U;
}

// The spacings a line of single-character clusters (marks with the letter before them;
// ZWNJ is a cluster of its own, as HarfBuzz makes it) takes: one at each cluster
// boundary where the letters do not join.
int SpacingsOf(const std::vector<uint32_t>& text) {
  int spacings = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    if (TypeOf(text[i]) == T) continue;  // inside a cluster
    Joining before = U;
    for (size_t k = i; k-- > 0;)
      if (TypeOf(text[k]) != T) {
        before = TypeOf(text[k]);
        break;
      }
    const Joining after = TypeOf(text[i]);
    const bool joined = (before == D || before == L || before == C) &&
                        (after == D || after == R || after == C);
    spacings += !joined;
  }
  return spacings;
}

int64_t WidthOf(const RasterFont* font, const std::string& text, int32_t spacing26) {
  TextLayoutOptions options;
  options.LetterSpacing = spacing26;
  TextLine line;
  EXPECT_TRUE(LayOutText(font, text, line, options)) << text;
  return line.Width;
}

struct SpacingCase {
  const char* Name;
  std::vector<uint32_t> Text;
  int Spacings;  // as worked out by hand, checked against the table too
};

TEST(LetterSpacing, GoesOnlyBetweenClustersWhoseLettersDoNotJoin) {
  RasterFont* font = CreateRasterFont("DejaVu Sans", -EmPixels);
  ASSERT_NE(font, nullptr);
  const SpacingCase cases[] = {
      // seen, lam, alef, meem: alef (R) joins nothing after it
      {"salam", {0x0633, 0x0644, 0x0627, 0x0645}, 1},
      {"salam alaykum", {0x0633, 0x0644, 0x0627, 0x0645, ' ', 0x0639, 0x0644, 0x064A, 0x0643, 0x0645}, 3},
      {"alef before lam", {0x0627, 0x0644}, 1},
      {"reh before dal", {0x0631, 0x062F}, 1},
      {"a fatha between beh and beh is skipped", {0x0628, 0x064E, 0x0628}, 0},
      {"ZWNJ parts beh from beh", {0x0628, 0x200C, 0x0628}, 2},
      {"ZWJ joins beh to alef", {0x0628, 0x200D, 0x0627}, 0},
      {"tatweel joins", {0x0628, 0x0640, 0x0627}, 0},
      {"Syriac shlama", {0x072B, 0x0720, 0x0721, 0x0710}, 0},
      {"Syriac alaph before beth", {0x0710, 0x0712}, 1},
      {"N'Ko", {0x07D2, 0x07DE, 0x07CF}, 0},
      {"Mongolian", {0x182E, 0x1823, 0x1829, 0x182D, 0x1823, 0x182F}, 0},
      {"Adlam", {0x1E900, 0x1E923, 0x1E924}, 0},
      {"Latin", {'H', 'e', 'l', 'l', 'o'}, 4},
      {"Latin then Arabic", {'H', 'e', 'l', 'l', 'o', ' ', 0x0633, 0x0644, 0x0627, 0x0645}, 7},
  };
  for (const SpacingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(SpacingsOf(c.Text), c.Spacings);
    const std::string text = Utf8Of(c.Text);
    EXPECT_EQ(WidthOf(font, text, SpacingPixels * 64),
              WidthOf(font, text, 0) + c.Spacings * SpacingPixels);
  }
  ReleaseRasterFont(font);
}

}  // namespace
