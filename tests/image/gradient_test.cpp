// Gradients: each expected colour is worked out here from the style sheets' geometry
// (the gradient line |W sin a| + |H cos a| long through the box's centre, pixels sampled
// at their centres) and their premultiplied interpolation, not read from the painter.
#include "image/gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// A 32-bit bottom-up picture to paint on.
struct Picture {
  int32_t Width, Height, Pitch;
  std::vector<uint8_t> Bytes;
  Picture(int32_t w, int32_t h) : Width(w), Height(h), Pitch(4 * w), Bytes(size_t(4 * w * h), 0xAB) {}
  // Blue, green, red, alpha of pixel (x, y), y downwards.
  const uint8_t* At(int32_t x, int32_t y) const {
    return Bytes.data() + size_t(Height - 1 - y) * size_t(Pitch) + 4 * size_t(x);
  }
};

Gradient Parsed(const std::string& text) {
  const GradientParse parse = ParseCssGradient(text);
  EXPECT_TRUE(parse.Ok) << text << ": " << parse.Error;
  return parse.Value;
}

Picture Painted(const std::string& text, int32_t w, int32_t h) {
  Picture picture(w, h);
  std::string error;
  EXPECT_TRUE(PaintGradient(Parsed(text), picture.Bytes.data(), w, h, picture.Pitch, 0, 0, w, h, error));
  return picture;
}

// A byte is the exact value rounded to the nearest.
void ExpectByte(uint8_t actual, double exact, const std::string& where) {
  EXPECT_LE(std::abs(actual - exact), 0.5 + 1e-6) << where << ": " << int(actual) << " for " << exact;
}

// A black-to-white gradient's grey at position t (clamped to the line).
double Grey(double t) { return 255 * std::clamp(t, 0.0, 1.0); }

// Checks every pixel's grey against t(x + 0.5, y + 0.5), opaque.
template <typename PositionOf>
void ExpectGreys(const Picture& p, PositionOf t, const std::string& name) {
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) {
      const std::string where = name + " at " + std::to_string(x) + "," + std::to_string(y);
      const double grey = Grey(t(x + 0.5, y + 0.5));
      for (int k = 0; k < 3; ++k) ExpectByte(p.At(x, y)[k], grey, where);
      ASSERT_EQ(p.At(x, y)[3], 255) << where;
    }
}

TEST(Gradient, ToRightRunsAcrossPixelCentres) {
  const Picture p = Painted("linear-gradient(to right, #000, #fff)", 101, 3);
  EXPECT_EQ(p.At(50, 1)[0], 128);  // 255 x 50.5 / 101 = 127.5, a half rounded up
  ExpectGreys(p, [](double x, double) { return x / 101; }, "to right");
}

TEST(Gradient, AnglesPointTheLineAsStyleSheetsSay) {
  constexpr int32_t W = 40, H = 10;
  struct AngleCase {
    const char* Direction;
    double (*T)(double x, double y);
  };
  const AngleCase cases[] = {
      {"0deg", [](double, double y) { return (H - y) / H; }},
      {"to top", [](double, double y) { return (H - y) / H; }},
      {"90deg", [](double x, double) { return x / W; }},
      {"0.25turn", [](double x, double) { return x / W; }},
      {"100grad", [](double x, double) { return x / W; }},
      {"180deg", [](double, double y) { return y / H; }},
      {"to bottom", [](double, double y) { return y / H; }},
      {"270deg", [](double x, double) { return (W - x) / W; }},
      {"-90deg", [](double x, double) { return (W - x) / W; }},
      // 45deg: the line (1, -1) / sqrt 2, (W + H) / sqrt 2 long, so t = (dx - dy) / (W + H).
      {"45deg", [](double x, double y) { return (x - W / 2.0 - (y - H / 2.0)) / (W + H) + 0.5; }},
      // Into the top-left corner, perpendicular to the other diagonal: t = 0.5 - dx/2W - dy/2H.
      {"to top left", [](double x, double y) { return 0.5 - (x - W / 2.0) / (2 * W) - (y - H / 2.0) / (2 * H); }},
      {"to left top", [](double x, double y) { return 0.5 - (x - W / 2.0) / (2 * W) - (y - H / 2.0) / (2 * H); }},
      {"to bottom right", [](double x, double y) { return 0.5 + (x - W / 2.0) / (2 * W) + (y - H / 2.0) / (2 * H); }},
  };
  for (const AngleCase& c : cases) {
    const std::string text = std::string("linear-gradient(") + c.Direction + ", #000, #fff)";
    ExpectGreys(Painted(text, W, H), c.T, c.Direction);
  }
  // Without a direction the line runs down.
  ExpectGreys(Painted("linear-gradient(#000, #fff)", W, H), [](double, double y) { return y / H; }, "default");
}

TEST(Gradient, AlphaIsInterpolatedPremultiplied) {
  // Transparent red to opaque blue: red's weight is nothing, so every visible pixel is pure
  // blue (a straight mix would be purple) and the alpha runs 0 to 255.
  const Picture p = Painted("linear-gradient(to right, #ff000000, #0000ff)", 10, 1);
  for (int32_t x = 0; x < 10; ++x) {
    const std::string where = "x " + std::to_string(x);
    ExpectByte(p.At(x, 0)[3], 255 * (x + 0.5) / 10, where);
    EXPECT_EQ(p.At(x, 0)[2], 0) << where;
    EXPECT_EQ(p.At(x, 0)[0], 255) << where;
  }
  // Half-transparent white to opaque black: at t the alpha is 0.5 + t / 2 and the grey
  // (255 x 0.5 x (1 - t)) / alpha.
  const Picture q = Painted("linear-gradient(to right, #ffffff80, #000)", 8, 1);
  for (int32_t x = 0; x < 8; ++x) {
    const double t = (x + 0.5) / 8, a0 = 128.0 / 255;
    const double alpha = a0 + (1 - a0) * t;
    ExpectByte(q.At(x, 0)[3], 255 * alpha, "alpha " + std::to_string(x));
    ExpectByte(q.At(x, 0)[1], 255 * a0 * (1 - t) / alpha, "grey " + std::to_string(x));
  }
}

TEST(Gradient, StopsAreFixedUpAsStyleSheetsSay) {
  struct FixUpCase {
    const char* Text;
    std::vector<double> Positions;
  };
  const FixUpCase cases[] = {
      {"linear-gradient(red, lime, blue)", {0, 0.5, 1}},
      {"linear-gradient(red, lime, blue, white, black)", {0, 0.25, 0.5, 0.75, 1}},
      {"linear-gradient(red 20%, lime, blue 80%)", {0.2, 0.5, 0.8}},
      {"linear-gradient(red, lime 40%, blue, white)", {0, 0.4, 0.7, 1}},
      {"linear-gradient(red 50%, blue 20%)", {0.5, 0.5}},               // clamped to the previous
      {"linear-gradient(red 60%, lime 10%, blue 30%, white)", {0.6, 0.6, 0.6, 1}},
      {"linear-gradient(red 80%, lime, blue 40%)", {0.8, 0.8, 0.8}},    // spread after clamping
      {"linear-gradient(red 50px, blue)", {0.25, 1}},                  // on a 200 px line
      {"linear-gradient(red 0, blue 150%)", {0, 1.5}},
      {"linear-gradient(red -10%, blue)", {-0.1, 1}},
      {"linear-gradient(red 10% 30%, blue)", {0.1, 0.3, 1}},
  };
  for (const FixUpCase& c : cases) {
    const std::vector<ResolvedStop> stops = ResolveGradientStops(Parsed(c.Text).Stops, 200);
    ASSERT_EQ(stops.size(), c.Positions.size()) << c.Text;
    for (size_t i = 0; i < stops.size(); ++i)
      EXPECT_NEAR(stops[i].Position, c.Positions[i], 1e-12) << c.Text << " stop " << i;
  }
}

TEST(Gradient, StopsThatMeetMakeAHardEdge) {
  const Picture p = Painted("linear-gradient(to right, red 50%, blue 50%)", 10, 1);
  for (int32_t x = 0; x < 10; ++x) {
    EXPECT_EQ(p.At(x, 0)[2], x < 5 ? 255 : 0) << x;
    EXPECT_EQ(p.At(x, 0)[0], x < 5 ? 0 : 255) << x;
  }
}

TEST(Gradient, PixelsBeyondTheBoxTakeTheEndColours) {
  Picture p(30, 1);
  std::string error;
  ASSERT_TRUE(PaintGradient(Parsed("linear-gradient(to right, #000, #fff)"), p.Bytes.data(), 30, 1,
                            p.Pitch, 10, 0, 10, 1, error));
  for (int32_t x = 0; x < 30; ++x)
    ExpectByte(p.At(x, 0)[1], Grey((x + 0.5 - 10) / 10), "x " + std::to_string(x));
}

TEST(Gradient, RadialReachesTheFarthestCorner) {
  constexpr int32_t W = 21, H = 11;
  // The ellipse has radii W sqrt2 / 2 and H sqrt2 / 2, so a corner is at t = 1.
  auto ellipse = [](double x, double y) {
    return std::hypot((x - W / 2.0) / (W * std::numbers::sqrt2 / 2), (y - H / 2.0) / (H * std::numbers::sqrt2 / 2));
  };
  const Picture p = Painted("radial-gradient(#000, #fff)", W, H);
  EXPECT_EQ(p.At(10, 5)[0], 0);  // the centre pixel's centre is the box's centre
  ExpectGreys(p, ellipse, "ellipse");
  ExpectGreys(Painted("radial-gradient(ellipse farthest-corner at center, #000, #fff)", W, H), ellipse,
              "ellipse written out");
  auto circle = [](double x, double y) { return std::hypot(x - W / 2.0, y - H / 2.0) / (std::hypot(W, H) / 2); };
  ExpectGreys(Painted("radial-gradient(circle, #000, #fff)", W, H), circle, "circle");
  // A corner pixel: its centre half a pixel inside the corner.
  ExpectByte(p.At(0, 0)[0], Grey(ellipse(0.5, 0.5)), "corner");
}

TEST(Gradient, RefusesWhatItDoesNotRead) {
  const char* bad[] = {
      "",
      "linear-gradient",
      "linear-gradient()",
      "linear-gradient(red)",
      "linear-gradient(90deg, red)",
      "linear-gradient(red, blue",
      "linear-gradient red, blue)",
      "conic-gradient(red, blue)",
      "repeating-linear-gradient(red, blue)",
      "linear-gradient(to, red, blue)",
      "linear-gradient(to top bottom, red, blue)",
      "linear-gradient(to left left, red, blue)",
      "linear-gradient(to middle, red, blue)",
      "linear-gradient(to top left right, red, blue)",
      "linear-gradient(90, red, blue)",
      "linear-gradient(90 deg, red, blue)",
      "linear-gradient(red, 50%, blue)",            // a transition hint
      "linear-gradient(red 10, blue)",
      "linear-gradient(red 10em, blue)",
      "linear-gradient(red 10% 20% 30%, blue)",
      "linear-gradient(blu, red)",
      "linear-gradient(rgb(0,0,0), red)",
      "linear-gradient(red,, blue)",
      "linear-gradient(red, blue,)",
      "linear-gradient(red, blue) x",
      "radial-gradient(red)",
      "radial-gradient(circle 10px, red, blue)",
      "radial-gradient(closest-side, red, blue)",
      "radial-gradient(at top, red, blue)",
      "radial-gradient(circle circle, red, blue)",
      "radial-gradient(90deg, red, blue)",
  };
  for (const char* text : bad) {
    const GradientParse parse = ParseCssGradient(text);
    EXPECT_FALSE(parse.Ok) << text;
    EXPECT_FALSE(parse.Error.empty()) << text;
  }
  // Case and spaces are free.
  EXPECT_TRUE(ParseCssGradient("  Linear-Gradient( TO Right ,RED,Blue 100% ) ").Ok);
}

}  // namespace
