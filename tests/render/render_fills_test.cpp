// glimmet-render's sizes, colours and fills: fractional and pixel sizes, colours as CSS
// writes them, a fill's alpha, --background and gradient fills. Expected pixels are
// worked out here from the rules (the source-over formula, the gradient line), from the
// picture of the plain label as the coverage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

const std::vector<std::string> Face = {"--font", "DejaVu Sans"};

// The picture glimmet-render draws for the arguments, in DejaVu Sans.
Drawing Drawn(const TempFolder& folder, std::vector<std::string> args) {
  args.insert(args.begin(), Face.begin(), Face.end());
  return DrawnBy(folder.Path, args);
}

// Source over with straight alpha, rounded half up: the label's pixel s over d.
void Over(const uint8_t* s, const uint8_t* d, uint8_t* out) {
  const uint32_t as = s[3], ad = d[3];
  const uint32_t weight = as * 255 + ad * (255 - as);
  for (int c = 0; c < 3; ++c) out[c] = uint8_t((s[c] * as * 255 + d[c] * ad * (255 - as) + weight / 2) / weight);
  out[3] = uint8_t((weight + 127) / 255);
}

}  // namespace

// A fractional size lies between the whole sizes around it; 14 pixels are 10.5 points at
// 96 dpi, the same face size, so the same picture; a fractional --scale multiplies it exactly.
TEST(RenderFills, FractionalAndPixelSizesDrawBetweenTheWholeOnes) {
  TempFolder folder;
  const std::string text = "Hamburgefonstiv";
  auto at = [&](std::vector<std::string> size) {
    size.insert(size.end(), {"--fill", "#ffffff", text});
    return Drawn(folder, size);
  };
  const Drawing ten = at({"--size", "10"}), eleven = at({"--size", "11"});
  const Drawing between = at({"--size", "10.5"});
  EXPECT_GT(between.Width, ten.Width);
  EXPECT_LT(between.Width, eleven.Width);
  EXPECT_TRUE(at({"--size", "14px"}) == between);
  EXPECT_TRUE(at({"--size", "10.5pt"}) == between);
  EXPECT_TRUE(at({"--size", "7px", "--scale", "1.5"}) == at({"--size", "10.5px"}));
  EXPECT_TRUE(at({"--size", "10.25", "--scale", "2.5"}) == at({"--size", "25.625"}));
  // A size that is no whole number of pixels is asked for as it is, not rounded.
  EXPECT_FALSE(at({"--size", "10.2"}) == ten);
  EXPECT_TRUE(at({"--size", "16px"}) == at({"--size", "12"}));
}

// Sizes beyond the largest are refused as whole ones are, fractional or in pixels.
TEST(RenderFills, FractionalSizesBeyondTheLargestAreRefused) {
  TempFolder folder;
  struct Case {
    std::vector<std::string> Args;
    std::string Shows;
  } cases[] = {
      {{"--size", "1536.5", "x"}, "--size 1536.5 is beyond the largest size accepted, 1536 points"},
      {{"--size", "2049px", "x"}, "--size 2049px is beyond the largest size accepted, 1536 points"},
      {{"--size", "-1600.25", "x"}, "--size -1600.25 is beyond the largest size accepted"},
      {{"--size", "800.5", "--scale", "2", "x"}, "--size 1601 is beyond the largest size accepted"},
      {{"--size", "0.0", "x"}, "--size needs a whole number of points other than 0"},
      {{"--size", "0px", "x"}, "--size needs a whole number of points other than 0"},
      {{"--size", "10,5", "x"}, "--size needs points (48, 10.5, 12pt) or pixels (14px)"},
      {{"--size", "12em", "x"}, "--size needs points"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunRender(folder.Path, c.Args);
    EXPECT_EQ(r.Code, 2) << Shown(c.Args);
    EXPECT_NE(r.Err.find(c.Shows), std::string::npos) << Shown(c.Args) << r.Err;
  }
  EXPECT_TRUE(ListFolder(folder.Path).empty());
}

// Every colour option reads CSS's spellings: each gives the picture of its #rrggbb(aa).
TEST(RenderFills, ColoursAsCssWritesThem) {
  const std::pair<std::string, std::string> spellings[] = {
      {"#fff", "#ffffff"},        {"#F80", "#ff8800"},           {"#f808", "#ff880088"},
      {"white", "#ffffff"},       {"rebeccapurple", "#663399"},  {"RebeccaPurple", "#663399"},
      {"transparent", "#00000000"}, {"navy", "#000080"},         {"#AbCdEf80", "#abcdef80"},
  };
  auto uses = [](const std::string& colour) {
    return std::vector<std::vector<std::string>>{
        {"--fill", colour},
        {"--outline", "2:" + colour},
        {"--shadow", "2,1,1," + colour},
        {"--background", colour, "--padding", "2"},
    };
  };
  TempFolder folder;
  for (const auto& [spelt, hex] : spellings)
    for (size_t i = 0; i < uses(spelt).size(); ++i) {
      std::vector<std::string> a = uses(spelt)[i], b = uses(hex)[i];
      a.insert(a.end(), {"--size", "14", "Col"});
      b.insert(b.end(), {"--size", "14", "Col"});
      EXPECT_TRUE(Drawn(folder, a) == Drawn(folder, b)) << Shown(a);
    }
  for (const char* bad : {"#ff", "#fffff", "whit", "red ", "#ggg", "rgb(1,2,3)"}) {
    const RunResult r = RunRender(folder.Path, {"--background", bad, "x"});
    EXPECT_EQ(r.Code, 2) << bad;
    EXPECT_NE(r.Err.find("#rgb, #rgba, #rrggbb, #rrggbbaa or a CSS colour name"), std::string::npos) << r.Err;
  }
}

// A fill's alpha multiplies the coverage: "#ff000080" gives a fully covered pixel alpha
// 255 x 0x80 / 255 = 128, and every pixel the coverage times 128 / 255, rounded.
TEST(RenderFills, AFillsAlphaTimesTheCoverageIsTheAlpha) {
  TempFolder folder;
  const Drawing white = Drawn(folder, {"--size", "20", "--fill", "#ffffff", "Alpha"});
  const Drawing half = Drawn(folder, {"--size", "20", "--fill", "#ff000080", "Alpha"});
  ASSERT_EQ(half.Width, white.Width);
  ASSERT_EQ(half.Height, white.Height);
  size_t full = 0, wrong = 0;
  for (size_t i = 0; i < white.Rgba.size(); i += 4) {
    const uint32_t coverage = white.Rgba[i + 3];
    const uint8_t alpha = uint8_t((coverage * 0x80 + 127) / 255);
    full += coverage == 255;
    if (coverage == 255 && half.Rgba[i + 3] != 128) ++wrong;
    const uint8_t want[4] = {uint8_t(alpha ? 0xff : 0), 0, 0, alpha};
    wrong += std::memcmp(&half.Rgba[i], want, 4) != 0;
  }
  EXPECT_GT(full, 50u);
  EXPECT_EQ(wrong, 0u);
}

// The background lies under everything: an opaque one makes every pixel opaque and
// shows itself where nothing is drawn; a translucent one is the label blended over it.
TEST(RenderFills, TheBackgroundLiesUnderTheWholeLabel) {
  TempFolder folder;
  const std::vector<std::string> label = {"--size", "20", "--fill", "#ff8000", "--outline", "1.5:#00ff0080",
                                          "--shadow", "3,2,1", "--padding", "4", "Back"};
  auto with = [&](const std::string& background) {
    std::vector<std::string> args = {"--background", background};
    args.insert(args.end(), label.begin(), label.end());
    return Drawn(folder, args);
  };
  const Drawing plain = Drawn(folder, label);
  for (const char* background : {"#123456", "#0000ff80"}) {
    SCOPED_TRACE(background);
    const Drawing under = with(background);
    ASSERT_EQ(under.Width, plain.Width);
    ASSERT_EQ(under.Height, plain.Height);
    const uint32_t rgb = uint32_t(std::strtoul(background + 1, nullptr, 16));
    const uint8_t back[4] = {uint8_t(std::string(background).size() == 7 ? rgb >> 16 : rgb >> 24),
                             uint8_t(std::string(background).size() == 7 ? rgb >> 8 : rgb >> 16),
                             uint8_t(std::string(background).size() == 7 ? rgb : rgb >> 8),
                             uint8_t(std::string(background).size() == 7 ? 255 : rgb)};
    size_t empty = 0, glyph = 0, wrong = 0;
    for (size_t i = 0; i < plain.Rgba.size(); i += 4) {
      uint8_t want[4];
      if (plain.Rgba[i + 3] == 0) {
        std::memcpy(want, back, 4);
        ++empty;
      } else {
        Over(&plain.Rgba[i], back, want);
        glyph += plain.Rgba[i + 3] == 255;
      }
      wrong += std::memcmp(&under.Rgba[i], want, 4) != 0;
      if (back[3] == 255 && under.Rgba[i + 3] != 255) ++wrong;
    }
    EXPECT_GT(empty, 100u);
    EXPECT_GT(glyph, 50u);
    EXPECT_EQ(wrong, 0u);
    // The corner is padding: the background itself.
    EXPECT_EQ(std::memcmp(under.At(0, 0), back, 4), 0);
  }
}

// A linear gradient from black to white to the right, over a wide text's picture: a
// covered pixel at x has the colour of the gradient line at its centre, (x + 0.5) / W of
// the way along, each channel 255 times that rounded half up; its alpha is the coverage.
TEST(RenderFills, ALinearGradientFillsTheGlyphsAcrossTheTextsBox) {
  TempFolder folder;
  const std::string text = "MMMMMMMMMMMMMMMMMMMM";
  const Drawing white = Drawn(folder, {"--size", "24", "--fill", "#ffffff", text});
  const Drawing ramp = Drawn(folder, {"--size", "24", "--fill", "linear-gradient(to right, #000, #fff)", text});
  ASSERT_EQ(ramp.Width, white.Width);
  ASSERT_EQ(ramp.Height, white.Height);
  ASSERT_GT(white.Width, 255);
  size_t full = 0, wrong = 0;
  for (int y = 0; y < white.Height; ++y)
    for (int x = 0; x < white.Width; ++x) {
      const uint8_t* p = ramp.At(x, y);
      wrong += p[3] != white.At(x, y)[3];
      if (white.At(x, y)[3] != 255) continue;
      ++full;
      const uint8_t grey = uint8_t(std::floor(255.0 * (x + 0.5) / white.Width + 0.5));
      if (p[0] != grey || p[1] != grey || p[2] != grey) {
        ++wrong;
        ADD_FAILURE() << "x " << x << ": " << int(p[0]) << " not " << int(grey);
      }
    }
  EXPECT_GT(full, 500u);
  EXPECT_EQ(wrong, 0u);
  // Gradients read as CSS writes them; a bad one is bad usage that names --fill.
  for (const char* gradient : {"radial-gradient(circle, red, blue 50%, transparent)",
                               "linear-gradient(45deg, #f00 10%, rgba 20%)"}) {
    const RunResult r = RunRender(folder.Path, {"--fill", gradient, "-o", "g", "x"});
    EXPECT_EQ(r.Code, std::string(gradient).find("rgba") == std::string::npos ? 0 : 2) << gradient << r.Err;
  }
  const RunResult bad = RunRender(folder.Path, {"--fill", "linear-gradient(red)", "-o", "bad", "x"});
  EXPECT_EQ(bad.Code, 2);
  EXPECT_EQ(bad.Err.find("glimmet-render: --fill's gradient"), 0u) << bad.Err;
}
