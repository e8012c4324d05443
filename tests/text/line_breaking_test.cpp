// Lines that fit a width. The measure is ten units a code point, so the expected lines
// follow from the line breaking rules worked by hand; Thai words from its dictionary
// of words, and clusters from the combining marks' definition.
#include "text/line_breaking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t Unit = 10;

int64_t CodePointsWide(std::string_view piece) {
  int64_t n = 0;
  for (const char c : piece) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n * Unit;
}

// The lines' drawn text.
std::vector<std::string> Lines(const std::string& text, int64_t codePoints) {
  const LineBreaking broken = BreakTextLines(text, codePoints * Unit, CodePointsWide);
  EXPECT_TRUE(broken.Ok) << broken.Error;
  std::vector<std::string> lines;
  for (const BrokenLine& line : broken.Lines) lines.push_back(text.substr(line.Begin, line.End - line.Begin));
  return lines;
}

using Strings = std::vector<std::string>;

struct BreakCase {
  const char* Text;
  int64_t Width;  // in code points
  Strings Expected;
};

TEST(LineBreaking, BreaksWhereTheRulesAllowAndFillsGreedily) {
  const BreakCase cases[] = {
      {"The quick brown fox jumps over the lazy dog", 15, {"The quick brown", "fox jumps over", "the lazy dog"}},
      {"The quick brown fox jumps over the lazy dog", 9, {"The quick", "brown fox", "jumps", "over the", "lazy dog"}},
      {"The quick brown fox", 100, {"The quick brown fox"}},
      // Spaces before a break do not count: "abc" fits 3 with its three spaces after it.
      {"abc   def", 3, {"abc", "def"}},
      // After a hyphen between letters a line may end; not before "!" or after "(".
      {"well-known fact", 6, {"well-", "known", "fact"}},
      {"Hello, world!", 6, {"Hello,", "world!"}},
      {"ab (cd) ef", 5, {"ab", "(cd)", "ef"}},
      // A number is not broken at its separators.
      {"1,000.50 dollars", 8, {"1,000.50", "dollars"}},
      // Mandatory breaks, whatever the width.
      {"ab\ncd", 100, {"ab", "cd"}},
      {"ab\r\ncd", 100, {"ab", "cd"}},
      {"a\n\nb", 100, {"a", "", "b"}},
      {"ab\n", 100, {"ab", ""}},
      {"ab \ncd", 100, {"ab", "cd"}},
      {"ab\xE2\x80\xA8" "cd", 100, {"ab", "cd"}},  // LINE SEPARATOR
      {"  ab", 100, {"  ab"}},                     // leading spaces stay
      {"", 10, {""}},
      {"     ", 2, {""}},
      {"\n", 10, {"", ""}},
  };
  for (const BreakCase& c : cases) EXPECT_EQ(Lines(c.Text, c.Width), c.Expected) << c.Text;
}

TEST(LineBreaking, LinesSayWhereTheNextBegins) {
  const std::string text = "abc   def\r\nxy";
  const LineBreaking broken = BreakTextLines(text, 3 * Unit, CodePointsWide);
  ASSERT_TRUE(broken.Ok);
  ASSERT_EQ(broken.Lines.size(), 3u);
  EXPECT_EQ(broken.Lines[0].Begin, 0u);
  EXPECT_EQ(broken.Lines[0].End, 3u);
  EXPECT_EQ(broken.Lines[0].Next, 6u);
  EXPECT_EQ(broken.Lines[1].Begin, 6u);
  EXPECT_EQ(broken.Lines[1].End, 9u);
  EXPECT_EQ(broken.Lines[1].Next, 11u);  // CR LF is one break
  EXPECT_EQ(broken.Lines[2].Begin, 11u);
  EXPECT_EQ(broken.Lines[2].End, 13u);
}

TEST(LineBreaking, AWordWiderThanTheLimitBreaksBetweenClusters) {
  EXPECT_EQ(Lines("abcdefghij", 3), (Strings{"abc", "def", "ghi", "j"}));
  // "e" + COMBINING ACUTE ACCENT is one cluster two code points wide: split after three
  // code points, the accent would start a line alone.
  EXPECT_EQ(Lines("ae\xCC\x81" "bcd", 3), (Strings{"ae\xCC\x81", "bcd"}));
  EXPECT_EQ(Lines("xe\xCC\x81y", 1), (Strings{"x", "e\xCC\x81", "y"}));  // a cluster wider than the limit
  // The rest of a broken word shares its line with what follows when that fits.
  EXPECT_EQ(Lines("abcdefg hi", 5), (Strings{"abcde", "fg hi"}));
  EXPECT_EQ(Lines("ab", 0), (Strings{"a", "b"}));
}

TEST(LineBreaking, ThaiBreaksBetweenItsWords) {
  // "Thai is very easy": ภาษา ไทย ง่าย นิด เดียว, written without spaces.
  const Strings words = {"ภาษา", "ไทย", "ง่าย", "นิด", "เดียว"};
  std::string text;
  std::vector<size_t> ends;
  for (const std::string& w : words) ends.push_back((text += w).size());
  EXPECT_EQ(LineBreakOpportunities(text), ends);
  // Seven code points a line: ภาษาไทย is exactly seven.
  EXPECT_EQ(Lines(text, 7), (Strings{"ภาษาไทย", "ง่ายนิด", "เดียว"}));
}

TEST(LineBreaking, AJustifierFindsTheSpacesInsideALine) {
  const std::string text = "a b\xC2\xA0" "c  d   ";
  const LineBreaking broken = BreakTextLines(text, 100 * Unit, CodePointsWide);
  ASSERT_TRUE(broken.Ok);
  ASSERT_EQ(broken.Lines.size(), 1u);
  EXPECT_EQ(broken.Lines[0].End, 9u);  // the trailing spaces are not in the line
  EXPECT_EQ(JustificationSpaces(text, broken.Lines[0]), (std::vector<size_t>{1, 3, 6, 7}));
  EXPECT_EQ(LineBreakOpportunities("ab cd ef"), (std::vector<size_t>{3, 6, 8}));
}

}  // namespace
