// The Gaussian blur of a shadow as three box blurs a side (shadow.h), each a running sum:
// one addition and one subtraction a pixel whatever the radius.
#include "raster/shadow.h"

#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int BoxCount = 3;

// One box: the offsets [Low, High] around the pixel that it sums.
struct Box {
  int32_t Low, High;
};

// The box length d of a radius; below 2 the boxes change nothing.
int32_t BoxLength(double radius) {
  if (!(radius > 0)) return 0;
  const double s = radius / 2;
  return int32_t(std::floor(s * 3 * std::sqrt(2 * Pi) / 4 + 0.5));
}

// The three boxes of a box length d >= 2.
void BoxesOf(int32_t d, Box (&boxes)[BoxCount]) {
  if (d % 2) {
    for (Box& b : boxes) b = {-(d - 1) / 2, (d - 1) / 2};
    return;
  }
  boxes[0] = {-d / 2, d / 2 - 1};
  boxes[1] = {-d / 2 + 1, d / 2};
  boxes[2] = {-d / 2, d / 2};
}

// out[i x step] = the sum of in[(i + k) x step] for k in [box.Low, box.High], over count
// values; the values outside count 0.
void BoxSum(const uint64_t* in, uint64_t* out, size_t count, size_t step, const Box& box) {
  uint64_t sum = 0;
  const int64_t n = int64_t(count);
  for (int64_t k = box.Low; k <= box.High; ++k)
    if (k >= 0 && k < n) sum += in[size_t(k) * step];
  for (int64_t i = 0; i < n; ++i) {
    out[size_t(i) * step] = sum;
    const int64_t leaving = i + box.Low, entering = i + box.High + 1;
    if (leaving >= 0 && leaving < n) sum -= in[size_t(leaving) * step];
    if (entering >= 0 && entering < n) sum += in[size_t(entering) * step];
  }
}

}  // namespace

int32_t BlurReach(double radius) {
  const int32_t d = BoxLength(radius);
  if (d < 2) return 0;
  return d % 2 ? 3 * (d - 1) / 2 : 3 * d / 2 - 1;
}

bool BlurCoverage(uint8_t* plane, int32_t width, int32_t height, double radius) {
  const int32_t d = BoxLength(radius);
  if (d < 2) return true;
  Box boxes[BoxCount];
  BoxesOf(d, boxes);
  uint64_t divisor = 1;
  for (const Box& b : boxes) divisor *= uint64_t(b.High - b.Low + 1) * uint64_t(b.High - b.Low + 1);
  const size_t w = size_t(width), h = size_t(height);
  try {
    std::vector<uint64_t> a(plane, plane + w * h), b(w * h);
    // Rows, then columns: three passes each, back and forth between the two planes.
    for (const Box& box : boxes) {
      for (size_t y = 0; y < h; ++y) BoxSum(&a[y * w], &b[y * w], w, 1, box);
      a.swap(b);
    }
    for (const Box& box : boxes) {
      for (size_t x = 0; x < w; ++x) BoxSum(&a[x], &b[x], h, w, box);
      a.swap(b);
    }
    for (size_t i = 0; i < w * h; ++i) plane[i] = uint8_t((a[i] + divisor / 2) / divisor);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
