// Font sizes in points and pixels: expected pixels from 1pt = 96/72 px, worked out by
// hand or in integers here.
#include "text/font_size.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "tests/test_support.h"

namespace {

struct SizeCase {
  const char* Text;
  bool CellHeight;
  double Pixels;
  int32_t Request;  // the rasteriser's height request
};

TEST(FontSize, ReadsPointsAndPixels) {
  const SizeCase cases[] = {
      {"64", false, 256.0 / 3, -85},
      {"64pt", false, 256.0 / 3, -85},
      {"10.5", false, 14, -14},
      {"10.875", false, 14.5, -15},  // a half rounds away from zero
      {"0.75", false, 1, -1},
      {"12", false, 16, -16},
      {"007", false, 28.0 / 3, -9},
      {"14px", false, 14, -14},
      {"14.5px", false, 14.5, -15},
      {"0.4px", false, 0.4, 0},
      {"0", false, 0, 0},
      {"-0", false, 0, 0},
      {"0px", false, 0, 0},
      {"-100", true, 400.0 / 3, 133},  // the cell height a negative size has always asked for
      {"-100pt", true, 400.0 / 3, 133},
      {"-20px", true, 20, 20},
      {"-10.5", true, 14, 14},
      {"49152", false, 65536, -65536},  // the largest read
  };
  for (const SizeCase& c : cases) {
    const std::optional<FontSize> size = ParseFontSize(c.Text);
    ASSERT_TRUE(size.has_value()) << c.Text;
    EXPECT_EQ(size->CellHeight, c.CellHeight) << c.Text;
    EXPECT_DOUBLE_EQ(size->Pixels, c.Pixels) << c.Text;
    EXPECT_EQ(FontHeightRequest(*size), c.Request) << c.Text;
    EXPECT_EQ(FontSize26Dot6(*size), int64_t(c.Pixels * 64 + 0.5)) << c.Text;
  }
  EXPECT_TRUE(ParseFontSize("14px")->WrittenInPixels);
  EXPECT_FALSE(ParseFontSize("14")->WrittenInPixels);
}

TEST(FontSize, WholePointsMakeTheRequestTheyHaveAlwaysMade) {
  // -round(n x 96 / 72), halves away from zero, in integers.
  for (int32_t n = -1536; n <= 1536; ++n) {
    const int32_t magnitude = (std::abs(n) * 96 + 36) / 72;
    const int32_t expected = n < 0 ? magnitude : -magnitude;
    const std::optional<FontSize> size = ParseFontSize(std::to_string(n));
    ASSERT_TRUE(size.has_value()) << n;
    EXPECT_EQ(FontHeightRequest(*size), expected) << n;
    EXPECT_TRUE(FontSizeIsWholePoints(*size)) << n;
    EXPECT_EQ(FontHeightRequest26Dot6(*size), int64_t(expected) * 64) << n;
  }
}

// Any other size is asked for to the 64th of a pixel, signed as the whole request is,
// and never as 0 (the rasteriser's default) when it is above 0.
TEST(FontSize, OtherSizesAskForA64thOfAPixel) {
  const struct {
    const char* Text;
    int64_t Request26;
  } cases[] = {
      {"10.5", -896},     // 14 px, whole pixels all the same
      {"10.25", -875},    // 13.667 px x 64 = 874.67
      {"-10.25", 875},    // a cell height
      {"14.5px", -928},
      {"13.3px", -851},   // 851.2
      {"10.2", -870},     // 13.6 px x 64 = 870.4
      {"0.001", -1},      // 0.085 of a 64th, still a 64th
      {"-0.001px", 1},
  };
  for (const auto& c : cases) {
    const std::optional<FontSize> size = ParseFontSize(c.Text);
    ASSERT_TRUE(size.has_value()) << c.Text;
    EXPECT_EQ(FontHeightRequest26Dot6(*size), c.Request26) << c.Text;
  }
  EXPECT_FALSE(FontSizeIsWholePoints(*ParseFontSize("10.25")));
  EXPECT_FALSE(FontSizeIsWholePoints(*ParseFontSize("14px")));  // 10.5 points
  EXPECT_TRUE(FontSizeIsWholePoints(*ParseFontSize("16px")));   // 12 points
  EXPECT_EQ(FontHeightRequest26Dot6(*ParseFontSize("10")), -13 * 64);  // not 853
}

TEST(FontSize, RefusesWhatIsNotASize) {
  const char* bad[] = {"",      "-",     "px",    "pt",    "+12",   " 12",  "12 ",   "12 px",
                       "12PX",  "12em",  "12pxpx", "1e3",  "0x10",  "10,5", ".5",    "5.",
                       "1.2.3", "--5",   "inf",   "nan",   "-px",   "12p",  "49153", "1e400",
                       "99999999999999999999999"};
  for (const char* text : bad) EXPECT_FALSE(ParseFontSize(text).has_value()) << text;
}

TEST(FontSize, TheDecimalPointIsAPointInAGermanLocale) {
  // A locale whose decimal separator is a comma, made on the spot: the system's own set
  // may not hold one.
  TempFolder locales;
  const std::string made = "localedef -i de_DE -f UTF-8 " + locales.File("de_DE.UTF-8") +
                           " >/dev/null 2>&1";
  ASSERT_EQ(std::system(made.c_str()), 0) << "localedef could not make de_DE.UTF-8";
  const int result = RunInChild([&] {
    setenv("LOCPATH", locales.Path.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) return 2;
    if (std::string(std::localeconv()->decimal_point) != ",") return 3;
    const std::optional<FontSize> point = ParseFontSize("10.5");
    if (!point || point->Pixels != 14) return 4;
    if (ParseFontSize("10,5")) return 5;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
