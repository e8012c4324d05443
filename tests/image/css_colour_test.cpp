// Colours as style sheets write them: the expected values are the CSS colour table's
// and the hexadecimal notations' own definitions, written out by hand.
#include "image/css_colour.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

// Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
constexpr ColourValue Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

struct ColourCase {
  const char* Text;
  ColourValue Expected;
};

TEST(CssColour, ReadsEachNotation) {
  const ColourCase cases[] = {
      {"#000", Rgba(0, 0, 0, 255)},
      {"#fff", Rgba(255, 255, 255, 255)},
      {"#f80", Rgba(0xFF, 0x88, 0x00, 255)},
      {"#F80", Rgba(0xFF, 0x88, 0x00, 255)},
      {"#1234", Rgba(0x11, 0x22, 0x33, 0x44)},
      {"#abcdef", Rgba(0xAB, 0xCD, 0xEF, 255)},
      {"#ABCDEF", Rgba(0xAB, 0xCD, 0xEF, 255)},
      {"#aBcDeF", Rgba(0xAB, 0xCD, 0xEF, 255)},
      {"#12345678", Rgba(0x12, 0x34, 0x56, 0x78)},
      {"#ff000080", Rgba(255, 0, 0, 0x80)},
      {"#00000000", Rgba(0, 0, 0, 0)},
      // Names from the CSS colour table.
      {"black", Rgba(0, 0, 0, 255)},
      {"white", Rgba(255, 255, 255, 255)},
      {"red", Rgba(255, 0, 0, 255)},
      {"green", Rgba(0, 128, 0, 255)},
      {"lime", Rgba(0, 255, 0, 255)},
      {"blue", Rgba(0, 0, 255, 255)},
      {"gray", Rgba(128, 128, 128, 255)},
      {"grey", Rgba(128, 128, 128, 255)},
      {"maroon", Rgba(128, 0, 0, 255)},
      {"purple", Rgba(128, 0, 128, 255)},
      {"olive", Rgba(128, 128, 0, 255)},
      {"teal", Rgba(0, 128, 128, 255)},
      {"silver", Rgba(192, 192, 192, 255)},
      {"aqua", Rgba(0, 255, 255, 255)},
      {"cyan", Rgba(0, 255, 255, 255)},
      {"fuchsia", Rgba(255, 0, 255, 255)},
      {"magenta", Rgba(255, 0, 255, 255)},
      {"orange", Rgba(255, 165, 0, 255)},
      {"rebeccapurple", Rgba(0x66, 0x33, 0x99, 255)},
      {"lightgoldenrodyellow", Rgba(0xFA, 0xFA, 0xD2, 255)},
      {"aliceblue", Rgba(0xF0, 0xF8, 0xFF, 255)},
      {"yellowgreen", Rgba(0x9A, 0xCD, 0x32, 255)},
      {"cornflowerblue", Rgba(0x64, 0x95, 0xED, 255)},
      {"darkslategrey", Rgba(0x2F, 0x4F, 0x4F, 255)},
      {"mediumspringgreen", Rgba(0x00, 0xFA, 0x9A, 255)},
      {"papayawhip", Rgba(0xFF, 0xEF, 0xD5, 255)},
      {"crimson", Rgba(0xDC, 0x14, 0x3C, 255)},
      {"indigo", Rgba(0x4B, 0x00, 0x82, 255)},
      {"navajowhite", Rgba(0xFF, 0xDE, 0xAD, 255)},
      {"tomato", Rgba(0xFF, 0x63, 0x47, 255)},
      {"RebeccaPurple", Rgba(0x66, 0x33, 0x99, 255)},
      {"WHITE", Rgba(255, 255, 255, 255)},
      {"transparent", Rgba(0, 0, 0, 0)},
      {"Transparent", Rgba(0, 0, 0, 0)},
  };
  for (const ColourCase& c : cases) {
    const std::optional<ColourValue> read = ParseCssColour(c.Text);
    ASSERT_TRUE(read.has_value()) << c.Text;
    EXPECT_EQ(*read, c.Expected) << c.Text;
  }
}

TEST(CssColour, RefusesWhatIsNotAColour) {
  const char* bad[] = {"",        "#",         "#12",      "#12345",   "#1234567",
                       "#123456789", "#ggg",   "#12345g",  "blu",      "bluee",
                       "red ",    " red",      "#fff ",    "#-12",     "rgb(0,0,0)",
                       "light goldenrod yellow", "lightgoldenrodyellowx", "#\xff\xff\xff",
                       "0xffffff"};
  for (const char* text : bad) EXPECT_FALSE(ParseCssColour(text).has_value()) << text;
  // A name followed by a stray byte is refused, not read up to it.
  EXPECT_FALSE(ParseCssColour(std::string_view("red\0", 4)).has_value());
}

TEST(CssColour, TheNamedTableHoldsEveryKeywordOnceAndEachReadsBack) {
  const auto names = CssNamedColours();
  EXPECT_EQ(names.size(), 148u);
  std::set<std::string_view> distinct;
  for (const CssNamedColour& entry : names) {
    distinct.insert(entry.Name);
    const std::optional<ColourValue> read = ParseCssColour(entry.Name);
    ASSERT_TRUE(read.has_value()) << entry.Name;
    EXPECT_EQ(*read, Rgba(entry.Rgb >> 16, (entry.Rgb >> 8) & 0xFF, entry.Rgb & 0xFF, 255))
        << entry.Name;
    std::string upper(entry.Name);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ParseCssColour(upper), read) << upper;
  }
  EXPECT_EQ(distinct.size(), 148u);
  EXPECT_EQ(distinct.count("transparent"), 0u);
}

}  // namespace
