// The Gaussian blur of a shadow as three box blurs a side (shadow.h), each a running sum:
// one addition and one subtraction a pixel whatever the radius. The columns are summed a
// row at a time, so every pass reads the plane in memory order.
#include "label/shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// out[i] = the sum of in[i + k] for k in [box.Low, box.High], over count values; the values
// outside count 0.
template <typename Sum>
void BoxSumRow(const Sum* in, Sum* out, int64_t count, const Box& box) {
  Sum sum = 0;
  for (int64_t k = std::max<int64_t>(box.Low, 0); k <= box.High && k < count; ++k) sum += in[k];
  for (int64_t i = 0; i < count; ++i) {
    out[i] = sum;
    const int64_t leaving = i + box.Low, entering = i + box.High + 1;
    if (leaving >= 0 && leaving < count) sum -= in[leaving];
    if (entering >= 0 && entering < count) sum += in[entering];
  }
}

// sums[x] += row[x] (or -=) for x < n, in blocks of a known length, which the compiler
// makes vector instructions at the usual optimisation.
template <typename Sum, bool Adding>
void Accumulate(Sum* __restrict sums, const Sum* __restrict row, size_t n) {
  constexpr size_t Lanes = 16;
  size_t x = 0;
  for (; x + Lanes <= n; x += Lanes)
    for (size_t i = 0; i < Lanes; ++i) sums[x + i] = Adding ? sums[x + i] + row[x + i] : sums[x + i] - row[x + i];
  for (; x < n; ++x) sums[x] = Adding ? sums[x] + row[x] : sums[x] - row[x];
}

// The same down every column of a plane width x height at once, a row at a time: rows
// [y + box.Low, y + box.High] summed into row y, kept in one running row of sums.
template <typename Sum>
void BoxSumColumns(const Sum* in, Sum* out, size_t width, int64_t height, const Box& box,
                   std::vector<Sum>& sums) {
  std::fill(sums.begin(), sums.end(), Sum(0));
  const auto add = [&](int64_t row, bool leaving) {
    if (row < 0 || row >= height) return;
    if (leaving)
      Accumulate<Sum, false>(sums.data(), in + size_t(row) * width, width);
    else
      Accumulate<Sum, true>(sums.data(), in + size_t(row) * width, width);
  };
  for (int64_t k = box.Low; k <= box.High; ++k) add(k, false);
  for (int64_t y = 0; y < height; ++y) {
    std::copy(sums.begin(), sums.end(), out + size_t(y) * width);
    add(y + box.Low, true);
    add(y + box.High + 1, false);
  }
}

// The three boxes along the rows, then along the columns, then each sum over the divisor
// rounded half up.
template <typename Sum>
void BlurWith(uint8_t* plane, size_t width, size_t height, const Box (&boxes)[BoxCount],
              uint64_t divisor) {
  std::vector<Sum> a(plane, plane + width * height), b(width * height), sums(width);
  for (const Box& box : boxes) {
    for (size_t y = 0; y < height; ++y) BoxSumRow(&a[y * width], &b[y * width], int64_t(width), box);
    a.swap(b);
  }
  for (const Box& box : boxes) {
    BoxSumColumns(a.data(), b.data(), width, int64_t(height), box, sums);
    a.swap(b);
  }
  const Sum d = Sum(divisor), half = Sum(divisor / 2);
  for (size_t i = 0; i < width * height; ++i) plane[i] = uint8_t((a[i] + half) / d);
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
    // A sum is at most 255 times the divisor: 32 bits hold it for the common radii.
    if (divisor <= UINT32_MAX / 255)
      BlurWith<uint32_t>(plane, w, h, boxes, divisor);
    else
      BlurWith<uint64_t>(plane, w, h, boxes, divisor);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
