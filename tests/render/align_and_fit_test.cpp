// --align start|end|justify and --fit, through glimmet-render's pictures.
//
// Facts used here:
// - start is left and end right for a paragraph whose first strong letter is Latin, the
//   other way round for one whose first is Hebrew (UAX #9, rules P2 and P3).
// - A justified line but a paragraph's last is as wide as the wrap width, its first
//   letter at the left edge and its last at the right; the last lies at the start.
// - --fit's sizes are quarter points: the size chosen gives, as --size, the picture --fit
//   gives, which fits the box, and a quarter point more gives one that does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"
#include "text/fonts_text.h"

namespace {

constexpr const char* Face = "DejaVu Sans";
constexpr int Points = 12;

struct Png {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
  std::vector<uint8_t> Bytes;
};

// glimmet-render's picture of text with the options; exit code in code.
Png Rendered(const TempFolder& folder, const std::string& text, std::vector<std::string> options, int* code = nullptr) {
  const std::string out = folder.File("out.png");
  std::remove(out.c_str());
  options.insert(options.begin(), {"--font", Face, "--fill", "black"});
  options.insert(options.end(), {"-o", out, "--", text});
  const RunResult r = RunRender(folder.Path, options);
  if (code) *code = r.Code;
  else EXPECT_EQ(r.Code, 0) << r.Err;
  Png png;
  if (r.Code == 0) {
    png.Bytes = ReadBytes(out);
    EXPECT_TRUE(DecodePng(out, png.Width, png.Height, png.Rgba));
  }
  return png;
}

TEST(AlignStartEnd, FollowEachParagraphsDirection) {
  TempFolder folder;
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
  const struct {
    std::string Text;
    const char* Align;
    const char* Absolute;  // the alignment that gives the same picture
  } cases[] = {
      {"a longer first line\nshort", "start", "left"},
      {"a longer first line\nshort", "end", "right"},
      {hebrew + " " + hebrew + "\n" + hebrew, "start", "right"},
      {hebrew + " " + hebrew + "\n" + hebrew, "end", "left"},
      // Each paragraph by its own first strong letter; the widest line lies anywhere.
      {"a longer first line\n" + hebrew, "start", "right"},
      {hebrew + " " + hebrew + "\nab", "start", "left"},
      {"12 " + hebrew + " " + hebrew + "\n34 " + hebrew, "start", "right"},
      // Not wrapped, justify lies at the start.
      {hebrew + " " + hebrew + "\n" + hebrew, "justify", "right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text + " " + c.Align);
    const Png relative = Rendered(folder, c.Text, {"--size", "12", "--align", c.Align});
    const Png absolute = Rendered(folder, c.Text, {"--size", "12", "--align", c.Absolute});
    EXPECT_FALSE(relative.Bytes.empty());
    EXPECT_TRUE(relative.Bytes == absolute.Bytes);
  }
}

// The leftmost and rightmost columns with ink in rows [top, end), -1 for none.
std::pair<int, int> InkColumns(const Png& png, int top, int end) {
  int left = -1, right = -1;
  for (int y = std::max(top, 0); y < std::min(end, png.Height); ++y)
    for (int x = 0; x < png.Width; ++x)
      if (png.Rgba[(size_t(y) * png.Width + x) * 4 + 3] > 0) {
        if (left < 0 || x < left) left = x;
        right = std::max(right, x);
      }
  return {left, right};
}

TEST(AlignJustify, WidensEveryLineButAParagraphsLastToTheWrapWidth) {
  TempFolder folder;
  const Font font = MakeRequestedFont(Face, WholePointsFontSize(Points));
  ASSERT_TRUE(font);
  const int cell = font.CellHeight();
  constexpr int Width = 200;
  // A letter's side bearing leaves at most this much of the edge blank in DejaVu Sans.
  constexpr int Bearing = 3;
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
  const struct {
    std::string Text;
    int Lines;  // as many as the picture's height holds cells (the breaks are tested apart)
    bool RightToLeft;
  } cases[] = {
      {"The quick brown fox jumps over the lazy dog and keeps running far away", 4, false},
      {"Two paragraphs of words here\nand a second one to wrap in turn", 4, false},
      {hebrew + " " + hebrew + " " + hebrew + " " + hebrew + " " + hebrew + " " + hebrew + " " + hebrew, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const Png png = Rendered(folder, c.Text, {"--size", "12", "--wrap", std::to_string(Width), "--align", "justify"});
    // As wide as the width, and the ink beyond the last letter's advance if any.
    ASSERT_GE(png.Width, Width);
    ASSERT_LE(png.Width, Width + Bearing);
    ASSERT_EQ((png.Height + cell / 2) / cell, c.Lines);
    for (int line = 0; line < c.Lines; ++line) {
      const auto [left, right] = InkColumns(png, line * cell, (line + 1) * cell);
      SCOPED_TRACE("line " + std::to_string(line));
      // The last line of a paragraph: the second case's paragraphs end on lines 1 and 3.
      const bool last = line + 1 == c.Lines || (c.Text.find('\n') != std::string::npos && line == 1);
      if (!last) {
        EXPECT_LE(left, Bearing);
        EXPECT_GE(right, Width - 1 - Bearing);
      } else if (c.RightToLeft) {
        EXPECT_GE(right, Width - 1 - Bearing);
        EXPECT_GT(left, 3 * Bearing);
      } else {
        EXPECT_LE(left, Bearing);
        EXPECT_LT(right, Width - 1 - 3 * Bearing);
      }
    }
  }
}

bool Fits(const Png& png, int width, int height) {
  return png.Width > 0 && png.Width <= width && png.Height <= height;
}

// The size in points of a number of quarter points, as --size reads it.
std::string Quarters(int quarters) {
  std::string whole = std::to_string(quarters / 4);
  const char* parts[] = {"", ".25", ".5", ".75"};
  return whole + parts[quarters % 4];
}

TEST(Fit, ChoosesTheLargestQuarterPointThatFits) {
  TempFolder folder;
  const struct {
    std::string Text;
    int Width, Height;
    std::vector<std::string> Options;
  } cases[] = {
      {"Fit me", 300, 100, {}},
      {"Fit me", 300, 100, {"--outline", "3", "--shadow", "4,4,2", "--padding", "5"}},
      {"Tall and narrow", 60, 400, {}},
      // Wrapped at the box's width, not at the larger --wrap.
      {"A long title that wraps into a box of its own", 200, 150, {"--wrap", "1000", "--align", "center"}},
      {"A long title that wraps", 200, 150, {"--wrap", "120", "--padding", "4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text + " in " + std::to_string(c.Width) + "x" + std::to_string(c.Height));
    std::vector<std::string> fit = c.Options;
    fit.insert(fit.end(), {"--fit", std::to_string(c.Width) + "x" + std::to_string(c.Height)});
    const Png fitted = Rendered(folder, c.Text, fit);
    ASSERT_TRUE(Fits(fitted, c.Width, c.Height)) << fitted.Width << " x " << fitted.Height;
    // The wrap --fit gives the lines at a size is the box's: the smaller width given.
    auto at = [&](int quarters) {
      std::vector<std::string> options = c.Options;
      for (size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == "--wrap") {
          int padding = 0;
          for (size_t k = 0; k + 1 < options.size(); ++k)
            if (options[k] == "--padding") padding = 2 * std::stoi(options[k + 1]);
          options[i + 1] = std::to_string(std::min(std::stoi(options[i + 1]), c.Width - padding));
        }
      options.insert(options.end(), {"--size", Quarters(quarters)});
      return Rendered(folder, c.Text, options);
    };
    // A size that fits and one that does not, halved down to a quarter point apart. The
    // pictures of these cases grow with the size, so this search and the program's find
    // the same size (a justified line's ink past the width would not).
    // At 120 points no case fits its box (checked below), so the search starts there.
    int low = 4, high = 4 * 120;
    ASSERT_TRUE(Fits(at(low), c.Width, c.Height));
    ASSERT_FALSE(Fits(at(high), c.Width, c.Height));
    while (high - low > 1) {
      const int middle = (low + high) / 2;
      (Fits(at(middle), c.Width, c.Height) ? low : high) = middle;
    }
    EXPECT_TRUE(at(low).Bytes == fitted.Bytes) << "the largest size that fits: " << Quarters(low);
    EXPECT_FALSE(Fits(at(low + 1), c.Width, c.Height));
  }
}

TEST(Fit, TakesSizeAsItsLargestAndFailsWhereNoSizeFits) {
  TempFolder folder;
  EXPECT_TRUE(Rendered(folder, "Small", {"--fit", "1000x1000", "--size", "20"}).Bytes ==
              Rendered(folder, "Small", {"--size", "20"}).Bytes);
  EXPECT_TRUE(Rendered(folder, "Small", {"--fit", "1000x1000", "--size", "14px"}).Bytes ==
              Rendered(folder, "Small", {"--size", "10.5"}).Bytes);
  int code = 0;
  const RunResult r = RunRender(folder.Path, {"--font", Face, "--fit", "15x15", "--padding", "10", "-o",
                                              folder.File("none.png"), "x"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("15 x 15"), std::string::npos) << r.Err;
  Rendered(folder, "x", {"--fit", "15x15", "--padding", "10"}, &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(access(folder.File("none.png").c_str(), F_OK), -1);
  // --scale scales the box with every other length.
  EXPECT_TRUE(Rendered(folder, "Scaled", {"--fit", "150x40", "--scale", "2"}).Bytes ==
              Rendered(folder, "Scaled", {"--fit", "300x80"}).Bytes);
}

}  // namespace
