// Resizing a picture (picture_scaling.h). The bilinear weights are kept in whole numbers:
// a sample lies at a multiple of 1 / (2W) of a source pixel, so every weight is an
// integer over 2W (and 2H), and a byte is an exact integer sum, the same on any machine.
#include "image/picture_scaling.h"

#include <cmath>
#include <new>
#include <vector>

namespace {

// a divided by b rounded down, for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// a mod b for b > 0, never negative.
int64_t Wrap(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// Where the result's position i of n falls in a source of length m: the source index
// left of the sample, and the weight (over 2n) of the one right of it.
struct Sample {
  int32_t Left = 0;
  int32_t Right = 0;
  int64_t Weight = 0;  // of Right, over 2n; Left has 2n - Weight
};

std::vector<Sample> Samples(int32_t m, int32_t n) {
  std::vector<Sample> samples(static_cast<size_t>(n));
  const int64_t span = 2 * int64_t(n);
  for (int32_t i = 0; i < n; ++i) {
    // u = (i + 0.5) m / n - 0.5 = ((2i + 1) m - n) / 2n
    const int64_t at = (2 * int64_t(i) + 1) * m - n;
    const int64_t left = FloorDiv(at, span);
    samples[size_t(i)] = Sample{int32_t(Wrap(left, m)), int32_t(Wrap(left + 1, m)), at - left * span};
  }
  return samples;
}

void ScaleNearest(const PictureView& source, const PictureView& target, int32_t factor) {
  const size_t bytes = size_t(source.BytesPerPixel);
  for (int32_t y = 0; y < target.Height; ++y) {
    const uint8_t* from = source.At(0, y / factor);
    uint8_t* to = target.At(0, y);
    for (int32_t x = 0; x < target.Width; ++x)
      for (size_t c = 0; c < bytes; ++c) to[size_t(x) * bytes + c] = from[size_t(x / factor) * bytes + c];
  }
}

void ScaleBilinear(const PictureView& source, const PictureView& target) {
  const std::vector<Sample> across = Samples(source.Width, target.Width);
  const std::vector<Sample> down = Samples(source.Height, target.Height);
  const int64_t spanX = 2 * int64_t(target.Width), spanY = 2 * int64_t(target.Height);
  const int64_t whole = spanX * spanY;
  const size_t bytes = size_t(source.BytesPerPixel);
  for (int32_t y = 0; y < target.Height; ++y) {
    const Sample& v = down[size_t(y)];
    const uint8_t* top = source.At(0, v.Left);
    const uint8_t* bottom = source.At(0, v.Right);
    uint8_t* to = target.At(0, y);
    for (int32_t x = 0; x < target.Width; ++x) {
      const Sample& u = across[size_t(x)];
      const int64_t wl = spanX - u.Weight, wr = u.Weight, wt = spanY - v.Weight, wb = v.Weight;
      for (size_t c = 0; c < bytes; ++c) {
        const int64_t sum = (top[size_t(u.Left) * bytes + c] * wl + top[size_t(u.Right) * bytes + c] * wr) * wt +
                            (bottom[size_t(u.Left) * bytes + c] * wl + bottom[size_t(u.Right) * bytes + c] * wr) * wb;
        to[size_t(x) * bytes + c] = uint8_t((sum + whole / 2) / whole);
      }
    }
  }
}

}  // namespace

bool WholeScaleFactor(double factor) {
  return factor >= 1 && factor <= MaxImageSide && factor == std::floor(factor);
}

int64_t ScaledSide(int32_t length, double factor) {
  const double side = std::floor(double(length) * factor + 0.5);
  if (!(side <= double(MaxImageSide))) return int64_t(MaxImageSide) + 1;
  return side < 1 ? 1 : int64_t(side);
}

MadePicture ScalePicture(const PictureView& source, double factor) {
  MadePicture scaled;
  if (!source.Drawable() || !(factor > 0)) {
    scaled.Failure = PictureFailure::BadSize;
    return scaled;
  }
  const int64_t width = ScaledSide(source.Width, factor), height = ScaledSide(source.Height, factor);
  if (width > MaxImageSide || height > MaxImageSide) {
    scaled.Failure = PictureFailure::TooLarge;
    return scaled;
  }
  scaled = NewPicture(int32_t(width), int32_t(height), 8 * source.BytesPerPixel);
  if (!scaled) return scaled;
  try {
    if (WholeScaleFactor(factor))
      ScaleNearest(source, scaled.Image.View(), int32_t(factor));
    else
      ScaleBilinear(source, scaled.Image.View());
  } catch (const std::bad_alloc&) {
    scaled.Image = Picture{};
    scaled.Failure = PictureFailure::NoMemory;
  }
  return scaled;
}
