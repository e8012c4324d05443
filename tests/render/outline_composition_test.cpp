// glimmet-render's outline under the text, run as a process: the outline covers what the
// stroke covers beyond the glyphs, so a hair-thin one leaves the plain label, and at an
// edge the text and the outline together have the stroke's alpha. The glyphs' coverage
// is read from the plain label's picture (libpng's reader), the stroke's worked out here
// from the outline's definition: the largest of C(q) x min(1, w + 1 - |p - q|).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

constexpr uint8_t TextColour[3] = {0xC0, 0x80, 0x40};
constexpr uint8_t OutlineColour[3] = {0x20, 0x40, 0xA0};

struct Rgba {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Bytes;
  const uint8_t* At(int x, int y) const { return &Bytes[(size_t(y) * size_t(Width) + size_t(x)) * 4]; }
};

// The label of "Ag" in the text colour (RGB), outlined width pixels wide (none for 0).
Rgba Label(const TempFolder& folder, double width) {
  std::vector<std::string> args = {"--size", "20", "--fill", "#C08040", "-o", "label", "Ag"};
  if (width > 0) {
    char outline[64];
    std::snprintf(outline, sizeof outline, "%.17g:#2040A0", width);
    args.insert(args.begin(), {"--outline", outline});
  }
  Rgba picture;
  EXPECT_EQ(RunRender(folder.Path, args).Code, 0);
  EXPECT_TRUE(DecodePng(folder.File("label.png"), picture.Width, picture.Height, picture.Bytes));
  return picture;
}

// A channel premultiplied by the alpha.
int Premultiplied(const uint8_t* pixel, int channel) {
  return channel == 3 ? pixel[3] : (pixel[channel] * pixel[3] + 127) / 255;
}

// The largest difference, premultiplied, between the outlined picture and the plain one
// put in its middle (transparent around it).
int LargestDifference(const Rgba& plain, const Rgba& outlined) {
  const int reach = (outlined.Width - plain.Width) / 2;
  EXPECT_EQ(outlined.Height - plain.Height, 2 * reach);
  int largest = 0;
  const uint8_t none[4] = {0, 0, 0, 0};
  for (int y = 0; y < outlined.Height; ++y)
    for (int x = 0; x < outlined.Width; ++x) {
      const int px = x - reach, py = y - reach;
      const bool inside = px >= 0 && py >= 0 && px < plain.Width && py < plain.Height;
      const uint8_t* expected = inside ? plain.At(px, py) : none;
      for (int c = 0; c < 4; ++c)
        largest = std::max(largest, std::abs(Premultiplied(outlined.At(x, y), c) - Premultiplied(expected, c)));
    }
  return largest;
}

// Checks every pixel of outlined, the label outlined width pixels wide, against the
// outline's rule, with the glyphs' coverage from plain.
void CheckStrokeAlpha(const Rgba& plain, const Rgba& outlined, double width) {
  const int reach = (outlined.Width - plain.Width) / 2;
  ASSERT_GE(reach, 1);
  const auto glyph = [&](int x, int y) -> int {
    x -= reach;
    y -= reach;
    return x >= 0 && y >= 0 && x < plain.Width && y < plain.Height ? plain.At(x, y)[3] : 0;
  };
  int outlineWhole = 0, textWhole = 0, edges = 0;  // edges: glyph pixels the stroke covers more
  for (int y = 0; y < outlined.Height; ++y)
    for (int x = 0; x < outlined.Width; ++x) {
      double stroke = 0;
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
          const double weight = std::min(1.0, width + 1 - std::sqrt(double(dx * dx + dy * dy)));
          if (weight > 0) stroke = std::max(stroke, std::floor(glyph(x + dx, y + dy) * weight + 0.5));
        }
      const int g = glyph(x, y);
      const uint8_t* p = outlined.At(x, y);
      SCOPED_TRACE(testing::Message() << "at " << x << "," << y << " G " << g << " S " << stroke);
      EXPECT_NEAR(p[3], stroke, 1);
      if (stroke == 0) continue;
      // The text's share of the alpha is G, the outline's S - G.
      for (int c = 0; c < 3; ++c) {
        const double expected = (TextColour[c] * g + OutlineColour[c] * (stroke - g)) / 255.0;
        EXPECT_NEAR(Premultiplied(p, c), expected, 1.5);
      }
      const std::vector<uint8_t> pixel(p, p + 4);
      if (g == 0 && stroke == 255) {
        ++outlineWhole;
        EXPECT_EQ(pixel, std::vector<uint8_t>({OutlineColour[0], OutlineColour[1], OutlineColour[2], 255}));
      }
      if (g == 255) {
        ++textWhole;
        EXPECT_EQ(pixel, std::vector<uint8_t>({TextColour[0], TextColour[1], TextColour[2], 255}));
      }
      edges += g > 0 && stroke > g;
    }
  if (width >= 1) {
    EXPECT_GT(outlineWhole, 0);
  }
  EXPECT_GT(textWhole, 0);
  if (width < 1) {
    EXPECT_GT(edges, 0);
  }
}

TEST(OutlineComposition, AHairThinOutlineIsNearlyThePlainLabel) {
  TempFolder folder;
  const Rgba plain = Label(folder, 0);
  ASSERT_GT(plain.Width, 0);
  int before = 256;
  for (double width : {2.0, 1.0, 0.5, 0.1, 0.001, 1e-300}) {
    SCOPED_TRACE(width);
    const int difference = LargestDifference(plain, Label(folder, width));
    EXPECT_LE(difference, before);  // shrinks with the width
    before = difference;
    if (width <= 0.001) {
      EXPECT_LE(difference, 1);
    }
  }
}

// At every pixel of an outline: the stroke S worked out from the glyphs' coverage G, the
// outline's coverage (S - G) / (255 - G) under the text, so that the two together have
// alpha S; a pixel the stroke covers whole outside the glyphs is the outline's colour,
// one the glyphs cover whole the text's. Half a pixel wide, the stroke at the glyphs'
// edge is short of whole, where the text's and the outline's alphas used to add up.
TEST(OutlineComposition, TheTextAndItsOutlineHaveTheStrokesAlpha) {
  TempFolder folder;
  const Rgba plain = Label(folder, 0);
  for (const double width : {0.5, 2.0}) {
    SCOPED_TRACE(width);
    CheckStrokeAlpha(plain, Label(folder, width), width);
  }
}

}  // namespace

// A texture fills the outline in the colour's place, at the colour's alpha: where the
// stroke covers whole beyond the glyphs, the outline is the texture's colour at the alpha
// the colour gives (alpha 0x80 times full coverage), and opaque with an opaque colour.
TEST(OutlineComposition, ATexturedOutlineTakesTheColoursAlpha) {
  TempFolder folder;
  constexpr uint32_t TextureRgb = 0x30A050;
  WriteBytes(folder.File("stroke.bmp"), MakeBmp24(2, 2, [](int, int) { return TextureRgb; }));
  const auto outlined = [&](const char* outline) {
    Rgba picture;
    EXPECT_EQ(RunRender(folder.Path, {"--size", "20", "--fill", "#C08040", "--outline", outline,
                                      "--outline-texture", "stroke.bmp", "-o", "label", "Ag"})
                  .Code,
              0);
    EXPECT_TRUE(DecodePng(folder.File("label.png"), picture.Width, picture.Height, picture.Bytes));
    return picture;
  };
  const Rgba opaque = outlined("4");
  const Rgba half = outlined("4:#00000080");
  ASSERT_EQ(opaque.Width, half.Width);
  ASSERT_EQ(opaque.Height, half.Height);
  const uint8_t texture[3] = {0x30, 0xA0, 0x50};  // red, green, blue as the PNG holds them
  int whole = 0;
  for (int y = 0; y < opaque.Height; ++y)
    for (int x = 0; x < opaque.Width; ++x) {
      const uint8_t* o = opaque.At(x, y);
      if (o[3] != 255 || !std::equal(texture, texture + 3, o)) continue;
      ++whole;
      const uint8_t* h = half.At(x, y);
      EXPECT_EQ(h[3], 0x80) << x << "," << y;
      EXPECT_TRUE(std::equal(texture, texture + 3, h)) << x << "," << y;
    }
  EXPECT_GT(whole, 20) << "pixels the stroke covers whole beyond the glyphs";
}
