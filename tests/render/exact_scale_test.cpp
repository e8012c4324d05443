// glimmet-render --scale N with a whole N, run as a process: the picture is exactly N times
// as wide and as high as the one without --scale, effects and padding included, and what
// it holds is the label drawn with every length multiplied by hand (N times the size, not
// an enlarged picture), no ink of it cut. Pictures are read with libpng's own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

constexpr int Points = 20;
constexpr const char* Fill = "#3366cc";

// The columns and rows that hold every pixel that is not transparent, and those pixels.
struct Ink {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
};

Ink InkOf(const Drawing& d) {
  int left = d.Width, top = d.Height, right = 0, bottom = 0;
  for (int y = 0; y < d.Height; ++y)
    for (int x = 0; x < d.Width; ++x)
      if (d.Alpha(x, y) != 0) {
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
      }
  Ink ink;
  if (right <= left) return ink;
  ink = {left, top, right - left, bottom - top, {}};
  for (int y = top; y < bottom; ++y) {
    const auto row = d.Rgba.begin() + (ptrdiff_t(y) * d.Width + left) * 4;
    ink.Rgba.insert(ink.Rgba.end(), row, row + ptrdiff_t(ink.Width) * 4);
  }
  return ink;
}

// A label's options with its lengths given at factor k, multiplied here.
struct LabelCase {
  const char* Name = "";
  std::string Text = "";
  std::vector<std::string> Face = {};  // --font's, when not the default
  double Outline = 0;
  int ShadowX = 0, ShadowY = 0;
  double ShadowBlur = -1;  // no shadow
  int Padding[4] = {0, 0, 0, 0};
  std::vector<std::string> Other = {};  // options without lengths

  std::vector<std::string> At(int k) const {
    std::vector<std::string> args = Face;
    args.insert(args.end(), {"--fill", Fill, "--size", std::to_string(Points * k)});
    if (Outline > 0) args.insert(args.end(), {"--outline", Number(Outline * k)});
    if (ShadowBlur >= 0)
      args.insert(args.end(), {"--shadow", std::to_string(ShadowX * k) + "," + std::to_string(ShadowY * k) +
                                               "," + Number(ShadowBlur * k)});
    if (Padding[0] || Padding[1] || Padding[2] || Padding[3])
      args.insert(args.end(), {"--padding", std::to_string(Padding[0] * k) + "," + std::to_string(Padding[1] * k) +
                                                "," + std::to_string(Padding[2] * k) + "," +
                                                std::to_string(Padding[3] * k)});
    args.insert(args.end(), Other.begin(), Other.end());
    args.push_back(Text);
    return args;
  }
  static std::string Number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
};

std::vector<LabelCase> Cases() {
  return {
      {.Name = "the sample", .Text = "Glimmet"},
      {.Name = "an outline of 2", .Text = "Hamburg", .Outline = 2},
      {.Name = "an outline of 1.5", .Text = "Hamburg", .Outline = 1.5},
      {.Name = "a blurred shadow off to the left and down", .Text = "Hamburg", .ShadowX = -3, .ShadowY = 2,
       .ShadowBlur = 2.5},
      {.Name = "an outline under a shadow", .Text = "Hamburg", .Outline = 1.5, .ShadowX = 2, .ShadowY = 3,
       .ShadowBlur = 1.5},
      {.Name = "padding", .Text = "Hamburg", .Padding = {1, 2, 3, 4}},
      {.Name = "two lines apart, centred", .Text = "Hamburg\\nfjord",
       .Other = {"--escapes", "--line-spacing", "1.3", "--align", "center"}},
      {.Name = "an italic face", .Text = "fjord Wolf", .Face = {"--font", "DejaVu Sans:italic"}},
      {.Name = "an emoji among letters", .Text = "ok \xF0\x9F\x8E\x89 go"},
      {.Name = "trimmed to its ink, outlined", .Text = "fjord Wolf", .Face = {"--font", "DejaVu Sans:italic"},
       .Outline = 1.5, .Other = {"--trim"}},
  };
}

constexpr int Factors[] = {2, 3};

// Exactly N times the picture without --scale; its ink the whole ink of the label drawn
// at N times every length, so nothing was enlarged and nothing cut; and that ink where N
// times the unscaled one's lies, to the rounding of N lengths of one pixel and a pixel
// of hinting.
TEST(ExactScale, AWholeScaleIsExactlyThatManyTimesTheUnscaledPicture) {
  TempFolder folder;
  for (const LabelCase& c : Cases()) {
    const Drawing one = DrawnBy(folder.Path, c.At(1));
    const Ink oneInk = InkOf(one);
    ASSERT_GT(oneInk.Width, 0) << c.Name;
    for (int n : Factors) {
      std::vector<std::string> scaled = c.At(1);
      scaled.insert(scaled.end() - 1, {"--scale", std::to_string(n)});
      const Drawing exact = DrawnBy(folder.Path, scaled);
      const Drawing byHand = DrawnBy(folder.Path, c.At(n));
      EXPECT_EQ(exact.Width, n * one.Width) << c.Name << " at " << n;
      EXPECT_EQ(exact.Height, n * one.Height) << c.Name << " at " << n;
      const Ink exactInk = InkOf(exact), handInk = InkOf(byHand);
      EXPECT_EQ(exactInk.Width, handInk.Width) << c.Name << " at " << n;
      EXPECT_EQ(exactInk.Height, handInk.Height) << c.Name << " at " << n;
      EXPECT_TRUE(exactInk.Rgba == handInk.Rgba) << c.Name << " at " << n << ": the ink differs";
      EXPECT_LE(std::abs(exactInk.Left - n * oneInk.Left), n + 1) << c.Name << " at " << n;
      EXPECT_LE(std::abs(exactInk.Top - n * oneInk.Top), n + 1) << c.Name << " at " << n;
    }
  }
}

// What lies around the label is transparent; --background lies under the whole picture.
TEST(ExactScale, TheBackgroundCoversTheWholeExactPicture) {
  TempFolder folder;
  const Drawing one = DrawnBy(folder.Path, {"--fill", Fill, "--outline", "1.5", "Glimmet"});
  const Drawing exact =
      DrawnBy(folder.Path, {"--fill", Fill, "--outline", "1.5", "--background", "#ff0000", "--scale", "3", "Glimmet"});
  ASSERT_EQ(exact.Width, 3 * one.Width);
  ASSERT_EQ(exact.Height, 3 * one.Height);
  for (int y = 0; y < exact.Height; ++y)
    for (int x = 0; x < exact.Width; ++x) ASSERT_EQ(exact.Alpha(x, y), 255) << x << "," << y;
}

// The budget is the exact picture's: refused before drawing with N times the unscaled
// measures; a MiB more of budget makes it.
TEST(ExactScale, TheBudgetIsCheckedOnTheExactPicture) {
  TempFolder folder;
  const std::vector<std::string> label = {"--fill", Fill, "--padding", "40", "Hg"};
  const Drawing one = DrawnBy(folder.Path, label);
  const int64_t width = 3 * one.Width, height = 3 * one.Height;
  const int64_t mib = width * height * 4 / (int64_t(1) << 20);
  ASSERT_GE(mib, 1) << "the picture is too small for the test";
  ASSERT_GT(width * height * 4, mib << 20) << "the picture fills the budget exactly";
  std::vector<std::string> args = {"--scale", "3", "--max-picture-mib", std::to_string(mib), "-o", "big"};
  args.insert(args.end(), label.begin(), label.end());
  const RunResult refused = RunRender(folder.Path, args);
  EXPECT_EQ(refused.Code, 1);
  EXPECT_EQ(refused.Err, "glimmet-render: the picture of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels would be more than " + std::to_string(mib) +
                             " MiB (--max-picture-mib raises the limit)\n");
  args[3] = std::to_string(mib + 1);
  EXPECT_EQ(RunRender(folder.Path, args).Code, 0);
}

}  // namespace
