// The stroke coverage against its definition, computed here the slow way: for each pixel,
// the largest weighted coverage over every pixel whose centre lies nearer than w + 1.
//
// Facts used here:
// - The stroke at p is the largest, over the plane's pixels q with |p - q| < w + 1, of
//   C(q) x min(1, w + 1 - |p - q|), rounded half up; pixels outside the plane count 0.
// - Its reach is the largest whole k below w + 1, 0 for no width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "label/outline.h"
#include "tests/font_reference.h"

namespace {

struct Plane {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Values;
};

// The definition, pixel by pixel.
std::vector<uint8_t> DirectStroke(const Plane& c, double w) {
  std::vector<uint8_t> out(c.Values.size(), 0);
  const int32_t k = int32_t(std::ceil(w + 1));
  for (int32_t y = 0; y < c.Height; ++y)
    for (int32_t x = 0; x < c.Width; ++x) {
      int best = 0;
      for (int32_t qy = std::max(0, y - k); qy <= std::min(c.Height - 1, y + k); ++qy)
        for (int32_t qx = std::max(0, x - k); qx <= std::min(c.Width - 1, x + k); ++qx) {
          const int v = c.Values[size_t(qy) * size_t(c.Width) + size_t(qx)];
          if (v <= best) continue;
          const double d = std::sqrt(double(qx - x) * (qx - x) + double(qy - y) * (qy - y));
          if (!(d < w + 1)) continue;
          best = std::max(best, int(std::floor(v * std::min(1.0, w + 1 - d) + 0.5)));
        }
      out[size_t(y) * size_t(c.Width) + size_t(x)] = uint8_t(best);
    }
  return out;
}

// A plane of random coverage: mostly empty or whole, as glyphs are, with partial values
// between, or every value alike.
Plane RandomPlane(int32_t width, int32_t height, bool glyphLike, uint32_t seed) {
  std::mt19937 random(seed);
  Plane p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height))};
  for (uint8_t& v : p.Values) {
    const uint32_t r = random();
    v = uint8_t(!glyphLike ? r & 255 : r % 8 < 5 ? 0 : r % 8 < 7 ? 255 : (r >> 8) & 255);
  }
  return p;
}

// A glyph's coverage as FreeType renders it, with a border of border pixels.
bool GlyphPlane(const std::string& text, int32_t em, int32_t border, Plane& plane) {
  ReferenceFont font;
  if (!font.Match("Arial", em)) return false;
  const int32_t advance = font.Advance(text);
  if (advance < 1) return false;
  ReferenceRaster raster(advance + 2 * border, font.CellHeight() + 2 * border);
  if (!font.Draw(text, border, border, raster)) return false;
  plane = Plane{raster.Width, raster.Height, std::vector<uint8_t>(size_t(raster.Width) * size_t(raster.Height))};
  for (int32_t y = 0; y < raster.Height; ++y)
    for (int32_t x = 0; x < raster.Width; ++x) plane.Values[size_t(y) * size_t(raster.Width) + size_t(x)] = raster.Coverage(x, y);
  return true;
}

void ExpectStrokeIsTheDefinition(const Plane& plane, double w, const std::string& what) {
  std::vector<uint8_t> stroke(plane.Values.size());
  ASSERT_TRUE(StrokeCoverage(plane.Values.data(), plane.Width, plane.Height, w, stroke.data())) << what;
  const std::vector<uint8_t> expected = DirectStroke(plane, w);
  size_t wrong = 0, first = stroke.size();
  for (size_t i = 0; i < stroke.size(); ++i)
    if (stroke[i] != expected[i]) {
      ++wrong;
      first = std::min(first, i);
    }
  EXPECT_EQ(wrong, 0u) << what << " width " << w << ": first at " << first % size_t(plane.Width) << ","
                       << first / size_t(std::max(1, plane.Width));
}

TEST(OutlineStroke, RandomPlanesAreStrokedAsDefined) {
  struct Size {
    int32_t Width, Height;
  };
  const Size sizes[] = {{1, 1}, {9, 4}, {37, 23}, {70, 61}};
  uint32_t seed = 1;
  for (const double w : {0.5, 1.0, 1.5, 3.0, 8.25, 31.0, 100.0})
    for (const Size& s : sizes)
      for (const bool glyphLike : {false, true})
        ExpectStrokeIsTheDefinition(RandomPlane(s.Width, s.Height, glyphLike, seed++), w,
                                    std::to_string(s.Width) + "x" + std::to_string(s.Height) +
                                        (glyphLike ? " glyph-like" : " random"));
}

// A single pixel's stroke is the disk itself, the ramp at its rim included.
TEST(OutlineStroke, OnePixelGivesTheWeightedDisk) {
  for (const double w : {0.5, 1.5, 8.25, 31.0}) {
    const int32_t reach = OutlineReach(w);
    ASSERT_EQ(reach, int32_t(std::ceil(w + 1)) - 1);
    Plane p{2 * reach + 1, 2 * reach + 1, std::vector<uint8_t>(size_t(2 * reach + 1) * size_t(2 * reach + 1))};
    p.Values[size_t(reach) * size_t(p.Width) + size_t(reach)] = 200;
    ExpectStrokeIsTheDefinition(p, w, "one pixel");
  }
}

TEST(OutlineStroke, GlyphCoverageIsStrokedAsDefined) {
  for (const double w : {0.5, 1.0, 1.5, 3.0, 8.25, 31.0}) {
    Plane plane;
    ASSERT_TRUE(GlyphPlane("Rg", 40, OutlineReach(w), plane));
    ExpectStrokeIsTheDefinition(plane, w, "\"Rg\" at 40 pixels");
  }
}

}  // namespace
