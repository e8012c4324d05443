// Resizing a picture: sizes, and every byte against the filters worked out here from
// their definitions (each pixel repeated for a whole factor; bilinear weights at pixel
// centres, the edges wrapping round, for any other), on pictures of 24 and 32 bits.
#include "image/picture_scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A byte of channel c of pixel (x, y) that differs from its neighbours'.
uint8_t Byte(int x, int y, int c) { return uint8_t(17 + 61 * x + 103 * y + 47 * c + 29 * x * y); }

Picture Source(int32_t w, int32_t h, int32_t depth) {
  Picture p = NewPicture(w, h, depth).Image;
  const PictureView v = p.View();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < v.BytesPerPixel; ++c) v.At(x, y)[c] = Byte(x, y, c);
  return p;
}

int Wrap(int a, int b) { return ((a % b) + b) % b; }

// Byte c of pixel (x, y) of a w x h source resized to W x H, as the filter defines it.
uint8_t Expected(int32_t w, int32_t h, int32_t W, int32_t H, double factor, int x, int y, int c) {
  if (factor == std::floor(factor)) return Byte(x / int(factor), y / int(factor), c);
  const double u = (x + 0.5) * w / W - 0.5, v = (y + 0.5) * h / H - 0.5;
  const int u0 = int(std::floor(u)), v0 = int(std::floor(v));
  const double fu = u - u0, fv = v - v0;
  auto at = [&](int i, int j) { return double(Byte(Wrap(i, w), Wrap(j, h), c)); };
  const double value = (at(u0, v0) * (1 - fu) + at(u0 + 1, v0) * fu) * (1 - fv) +
                       (at(u0, v0 + 1) * (1 - fu) + at(u0 + 1, v0 + 1) * fu) * fv;
  return uint8_t(std::floor(value + 0.5));
}

}  // namespace

TEST(PictureScaling, EveryByteIsTheFiltersOwn) {
  struct Case {
    int32_t W, H, Depth;
    double Factor;
    int32_t ScaledW, ScaledH;  // round(side x factor), halves up, at least 1
  } cases[] = {
      {3, 2, 24, 1, 3, 2},     {3, 2, 24, 2, 6, 4},     {5, 3, 32, 3, 15, 9},   {3, 2, 32, 1.5, 5, 3},
      {5, 3, 24, 1.5, 8, 5},   {7, 4, 32, 0.5, 4, 2},   {4, 4, 24, 0.3, 1, 1},  {2, 3, 24, 2.25, 5, 7},
      {1, 1, 32, 4.5, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << "@" << c.Depth << " by " << c.Factor);
    const Picture source = Source(c.W, c.H, c.Depth);
    const MadePicture scaled = ScalePicture(source.View(), c.Factor);
    ASSERT_TRUE(scaled);
    const PictureView v = scaled.Image.View();
    ASSERT_EQ(v.Width, c.ScaledW);
    ASSERT_EQ(v.Height, c.ScaledH);
    ASSERT_EQ(v.BytesPerPixel, c.Depth / 8);
    int wrong = 0;
    for (int y = 0; y < v.Height; ++y)
      for (int x = 0; x < v.Width; ++x)
        for (int ch = 0; ch < v.BytesPerPixel; ++ch)
          wrong += v.At(x, y)[ch] != Expected(c.W, c.H, v.Width, v.Height, c.Factor, x, y, ch);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PictureScaling, ASideBeyondThePictureLimitOrNoSourceFails) {
  const Picture wide = Source(1000, 1, 24);
  EXPECT_EQ(ScalePicture(wide.View(), 33).Failure, PictureFailure::TooLarge);
  EXPECT_EQ(ScalePicture(wide.View(), 32.767).Image.Width(), 32767);
  EXPECT_EQ(ScalePicture(wide.View(), 32.768).Failure, PictureFailure::TooLarge);
  EXPECT_EQ(ScalePicture(PictureView{}, 2).Failure, PictureFailure::BadSize);
  EXPECT_EQ(ScalePicture(wide.View(), 0).Failure, PictureFailure::BadSize);
}
